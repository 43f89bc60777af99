#pragma once
// Notifications through libnotify (org.freedesktop.Notifications). Each one carries the
// "default" action, so a click on it reaches the click handler, in the default GLib main
// context (the desktop's main loop).

#include <memory>

#include "platform/notifier.hpp"

namespace quillmere {

class LibnotifyNotifier final : public Notifier {
 public:
  // `app_name` is the name the notification server shows for the program.
  explicit LibnotifyNotifier(std::string app_name);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  bool has_bundle() const override;
  void request_permission(PermissionAnswer answer) override;
  std::expected<void, std::string> post(const std::string& title, const std::string& body,
                                        const std::string& category) override;
  void set_click_handler(ClickHandler handler) override;
  bool has_click_handler() const override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  bool initialised_ = false;
};

}  // namespace quillmere
