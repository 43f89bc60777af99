#pragma once
// What the program checks before it uses the microphone or sends key strokes, and the system's
// default handler for web addresses.

#include <expected>
#include <string>
#include <string_view>

namespace quillmere {

class System {
 public:
  virtual ~System() = default;

  // Whether the default microphone can be recorded from; the error is the audio system's reason.
  virtual std::expected<void, std::string> microphone_access() = 0;

  // Whether the program may send key strokes to other applications. Answers at once; where the
  // platform has a prompt for it, a false answer also shows that prompt.
  virtual bool accessibility_trusted() = 0;

  // Opens `url`, an http or https address, with the user's default browser.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace quillmere
