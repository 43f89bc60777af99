#include "platform/linux/linux_system.hpp"

#include "platform/linux/pulse_connection.hpp"

namespace quillmere {

std::expected<MicrophoneStatus, std::string> LinuxSystem::microphone_status() {
  const auto connection = PulseConnection::connect();
  if (!connection) return std::unexpected(connection.error());
  return MicrophoneStatus::Authorized;
}

std::optional<bool> LinuxSystem::microphone_request(std::chrono::seconds) {
  return PulseConnection::connect().has_value();
}

}  // namespace quillmere
