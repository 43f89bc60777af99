#include "audio/permission.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "platform/system.hpp"

namespace quillmere {
namespace {
constexpr std::chrono::seconds answer_timeout{120};
constexpr const char* denied =
    "Microphone access denied. Open System Settings → Privacy & Security → Microphone and enable Quillmere.";
}  // namespace

std::expected<void, std::string> ensure_microphone_permission(System& system) {
  const auto status = system.microphone_status();
  if (!status) return std::unexpected(status.error());
  switch (*status) {
    case MicrophoneStatus::NotDetermined: {
      spdlog::info("requesting microphone permission…");
      const auto granted = system.microphone_request(answer_timeout);
      if (!granted) return std::unexpected("Microphone permission request timed out.");
      if (!*granted) return std::unexpected(denied);
      spdlog::info("microphone permission granted");
      return {};
    }
    case MicrophoneStatus::Restricted: return std::unexpected("Microphone access is restricted on this device.");
    case MicrophoneStatus::Denied: return std::unexpected(denied);
    case MicrophoneStatus::Authorized: break;
  }
  return {};
}

}  // namespace quillmere
