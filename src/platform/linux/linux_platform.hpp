#pragma once
// The composition root on Linux: the single instance in the user's runtime directory, and every
// service wired to its desktop implementation (GTK, WebKitGTK, X11, PulseAudio, D-Bus, libsecret,
// libnotify, libcurl).

#include "platform/platform.hpp"

namespace quillmere {

class LinuxPlatform final : public Platform {
 public:
  std::vector<std::string> command_line() const override;
  std::expected<std::unique_ptr<SingleInstance>, std::string> claim_single_instance(const AppContext& context) override;
  // Call on the process's main thread: it becomes the event-loop thread.
  std::expected<Services, std::string> build_services(const AppContext& context) override;
  void install_log_bridge() override;
};

}  // namespace quillmere
