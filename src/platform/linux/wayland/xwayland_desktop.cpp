#include "platform/linux/wayland/xwayland_desktop.hpp"

namespace quillmere {

std::expected<std::string, DesktopError> XWaylandDesktop::frontmost_app_name() {
  auto front = x11_->frontmost_app_name();
  if (front && front->empty() && native_keys_) return std::string(native_window);
  return front;
}

std::expected<void, DesktopError> XWaylandDesktop::activate_app(std::string_view app_name) {
  if (app_name == native_window) return {};
  return x11_->activate_app(app_name);
}

std::expected<void, DesktopError> XWaylandDesktop::send_paste_keystroke() {
  // An X window manager that cannot say leaves the decision to the keystroke.
  const auto front = x11_->frontmost_app_name();
  if (!front || !front->empty()) return x11_->send_paste_keystroke();
  if (!native_keys_) {
    return std::unexpected(DesktopError{DesktopError::Kind::unavailable,
                                        "This desktop lets the program type only into X11 windows, and the "
                                        "window in front is not one."});
  }
  auto keyboard = native_keys_->keyboard();
  if (!keyboard) return std::unexpected(keyboard.error());
  // A native window's application is not known here, so no terminal's Ctrl+Shift+V.
  return (*keyboard)->type_paste(false);
}

}  // namespace quillmere
