#pragma once
// Operating-system permissions the program checks before it uses a device.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere {

enum class MicrophoneStatus { NotDetermined, Restricted, Denied, Authorized };

class System {
 public:
  virtual ~System() = default;

  // An error when the platform cannot be asked at all.
  virtual std::expected<MicrophoneStatus, std::string> microphone_status() = 0;
  // Asks the user (blocking); whether access was granted, or nothing when no answer came in time.
  virtual std::optional<bool> microphone_request(std::chrono::seconds timeout) = 0;
};

}  // namespace quillmere
