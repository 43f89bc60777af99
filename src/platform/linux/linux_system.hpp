#pragma once
// System on Linux: there is no microphone permission to ask for; a reachable audio server is
// taken as access.

#include "platform/system.hpp"

namespace quillmere {

class LinuxSystem final : public System {
 public:
  std::expected<MicrophoneStatus, std::string> microphone_status() override;
  std::optional<bool> microphone_request(std::chrono::seconds timeout) override;
};

}  // namespace quillmere
