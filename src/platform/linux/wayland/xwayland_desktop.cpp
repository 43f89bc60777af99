#include "platform/linux/wayland/xwayland_desktop.hpp"

namespace quillmere {

std::expected<void, DesktopError> XWaylandDesktop::send_paste_keystroke() {
  // An X window manager that cannot say leaves the decision to the keystroke.
  if (const auto front = x11_->frontmost_app_name(); front && front->empty()) {
    return std::unexpected(DesktopError{DesktopError::Kind::unavailable,
                                        "This desktop lets the program type only into X11 windows, and the "
                                        "window in front is not one."});
  }
  return x11_->send_paste_keystroke();
}

}  // namespace quillmere
