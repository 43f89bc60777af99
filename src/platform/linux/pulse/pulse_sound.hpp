#pragma once
// The completion chime through PulseAudio (PipeWire's pulse server too), played on a thread of
// its own so no caller waits for the sound server.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sound.hpp"

namespace quillmere {

class PulseSound final : public Sound {
 public:
  // No `server` means the user's default sound server.
  explicit PulseSound(std::string app_name, std::optional<std::string> server = std::nullopt);

  void play_completion_sound(Done done = nullptr) override;

 private:
  std::expected<void, std::string> play_chime() const;
  void play_pending(std::stop_token stop);

  const std::string app_name_;
  const std::optional<std::string> server_;
  const std::vector<std::int16_t> chime_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Done> pending_;
  std::jthread player_;  // last: joined before the members it uses go
};

}  // namespace quillmere
