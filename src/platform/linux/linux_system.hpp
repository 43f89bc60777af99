#pragma once
// System on Linux: there is no microphone permission to ask for; a reachable audio server is
// taken as access, through the connection the capture then uses. Key strokes go to other
// applications through XTest, so its presence on the display is the accessibility trust, and no
// prompt exists for it. Web addresses go to the desktop's default handler of their scheme.

#include <memory>

#include "platform/linux/pulse/pulse_shared_connection.hpp"
#include "platform/system.hpp"

namespace quillmere {

class LinuxSystem final : public System {
 public:
  explicit LinuxSystem(std::shared_ptr<PulseSharedConnection> pulse = std::make_shared<PulseSharedConnection>())
      : pulse_(std::move(pulse)) {}
  std::expected<void, std::string> microphone_access() override;
  bool accessibility_trusted() override;
  std::expected<void, std::string> open_url(std::string_view url) override;

 private:
  std::shared_ptr<PulseSharedConnection> pulse_;
};

}  // namespace quillmere
