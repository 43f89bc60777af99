#pragma once
// Operating-system permissions the program checks before it uses a device, and the system's
// default handler for web addresses.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

enum class MicrophoneStatus { NotDetermined, Restricted, Denied, Authorized };

class System {
 public:
  virtual ~System() = default;

  // An error when the platform cannot be asked at all.
  virtual std::expected<MicrophoneStatus, std::string> microphone_status() = 0;
  // Asks the user (blocking); whether access was granted, or nothing when no answer came in time.
  virtual std::optional<bool> microphone_request(std::chrono::seconds timeout) = 0;

  // Whether the program may send key strokes to other applications. Answers at once; where the
  // platform has a prompt for it, a false answer also shows that prompt.
  virtual bool accessibility_trusted() = 0;

  // Opens `url`, an http or https address, with the user's default browser.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace quillmere
