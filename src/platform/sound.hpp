#pragma once
// The completion chime.

#include <expected>
#include <functional>
#include <string>

namespace quillmere {

class Sound {
 public:
  using Done = std::function<void(std::expected<void, std::string> outcome)>;

  virtual ~Sound() = default;

  // Starts the chime and returns at once; `done`, when given, hears how the playback ended, on
  // the player's own thread.
  virtual void play_completion_sound(Done done = nullptr) = 0;
};

}  // namespace quillmere
