/*
 * Serves the Desktop calls on a Wayland session through the X11 desktop, which sees only XWayland
 * windows. When X11 names no front window, a native one is assumed. KWin then names that window if
 * available, or the native_window marker stands for it when portal keys exist.
 */
#include "platform/linux/wayland/xwayland_desktop.hpp"

#include "platform/linux/x11/terminal_emulators.hpp"

namespace quillmere {

std::expected<std::string, DesktopError> XWaylandDesktop::frontmost_app_name() {
  auto front = x11_->frontmost_app_name();
  // An X11 error or a named X window is the answer; an empty name means a native window is in
  // front.
  if (!front || !front->empty()) return front;
  if (kwin_) {
    if (auto native = kwin_->active_app()) return *native;
  }
  // Without KWin, the marker stands for any native window so the paste can still go to it.
  if (native_keys_) return std::string(native_window);
  return front;
}

std::expected<void, DesktopError> XWaylandDesktop::activate_app(std::string_view app_name) {
  // The marker names no window to raise, so there is nothing to do.
  if (app_name == native_window) return {};
  if (kwin_) {
    auto activated = kwin_->activate(app_name);
    if (!activated) return std::unexpected(DesktopError{DesktopError::Kind::failed, activated.error()});
    // False means KWin knows no such window, so X11 gets its try.
    if (*activated) return {};
  }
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
  // Where the native window's application is known, a terminal gets Ctrl+Shift+V.
  std::string native;
  if (kwin_) native = kwin_->active_app().value_or("");
  // The name is passed as both arguments of the terminal check.
  return (*keyboard)->type_paste(!native.empty() && is_terminal_emulator(native, native));
}

}  // namespace quillmere
