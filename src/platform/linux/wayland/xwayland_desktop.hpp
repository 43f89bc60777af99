#pragma once
// The X11 desktop under XWayland where the compositor offers no virtual keyboard: its XTest keys
// reach X windows only, so while no X window is active (a native one has the focus) no keys are
// sent, and the paste is told that the text waits on the clipboard instead of reported done.

#include <memory>

#include "platform/desktop.hpp"

namespace quillmere {

class XWaylandDesktop final : public Desktop {
 public:
  explicit XWaylandDesktop(std::shared_ptr<Desktop> x11) : x11_(std::move(x11)) {}

  std::expected<std::string, DesktopError> frontmost_app_name() override { return x11_->frontmost_app_name(); }
  std::expected<void, DesktopError> activate_app(std::string_view app_name) override {
    return x11_->activate_app(app_name);
  }
  std::expected<void, DesktopError> send_paste_keystroke() override;

 private:
  std::shared_ptr<Desktop> x11_;
};

}  // namespace quillmere
