/*
 * Serves the Desktop calls on a wlroots compositor. The front window and activation come from
 * sway's IPC tree, and the paste keys come from the process's virtual keyboard. Either may be
 * missing, and each call then reports an error of its own kind. The one exception is the paste,
 * which goes ahead without the IPC.
 */
#include "platform/linux/wayland/wayland_desktop.hpp"

#include <nlohmann/json.hpp>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/linux/x11/terminal_emulators.hpp"

namespace quillmere {

namespace {

// Maps the keyboard's failure onto a DesktopError kind; unavailable and refused get a sentence for
// the user, failed keeps the bare message.
DesktopError desktop_error(const WaylandVirtualKeyboard::Error& error) {
  using Failure = WaylandVirtualKeyboard::Failure;
  switch (error.failure) {
    case Failure::unavailable:
      return {DesktopError::Kind::unavailable, "This desktop offers no way to type the paste keys: " + error.message};
    case Failure::refused: return {DesktopError::Kind::refused, "The desktop refused the paste keys: " + error.message};
    case Failure::failed: break;
  }
  return {DesktopError::Kind::failed, error.message};
}

}  // namespace

WaylandDesktop::WaylandDesktop(
    std::expected<std::unique_ptr<WaylandVirtualKeyboard>, WaylandVirtualKeyboard::Error> keyboard,
    std::optional<SwayIpc> ipc)
    : keyboard_(std::move(keyboard)), ipc_(std::move(ipc)) {}

std::expected<nlohmann::json, DesktopError> WaylandDesktop::tree() const {
  if (!ipc_) {
    return std::unexpected(
        DesktopError{DesktopError::Kind::unavailable, "This desktop does not say which window is in front."});
  }
  auto tree = ipc_->tree();
  if (!tree) return std::unexpected(DesktopError{DesktopError::Kind::failed, tree.error()});
  return std::move(*tree);
}

std::expected<std::string, DesktopError> WaylandDesktop::frontmost_app_name() {
  auto windows = tree();
  if (!windows) return std::unexpected(windows.error());
  const auto focused = focused_window(*windows);
  // Nothing focused is no error: the caller gets an empty name.
  return focused ? focused->app : std::string();
}

std::expected<void, DesktopError> WaylandDesktop::activate_app(std::string_view app_name) {
  auto windows = tree();
  if (!windows) return std::unexpected(windows.error());
  const auto window = window_of(*windows, app_name);
  if (!window) {
    return std::unexpected(DesktopError{DesktopError::Kind::failed, "no window of " + std::string(app_name)});
  }
  // ipc_ holds a value here, since tree succeeded.
  if (auto focused = ipc_->focus(window->id); !focused) {
    return std::unexpected(DesktopError{DesktopError::Kind::failed, focused.error()});
  }
  return {};
}

std::expected<void, DesktopError> WaylandDesktop::send_paste_keystroke() {
  if (!keyboard_) return std::unexpected(desktop_error(keyboard_.error()));
  // Without the IPC the window in front is not known: Ctrl+V, as most windows take it.
  bool terminal = false;
  if (ipc_) {
    // An IPC failure here is swallowed and leaves terminal false, so the paste still goes out as
    // Ctrl+V.
    if (auto windows = ipc_->tree()) {
      if (const auto focused = focused_window(*windows))
        terminal = is_terminal_emulator(focused->instance, focused->app);
    }
  }
  // A terminal gets Ctrl+Shift+V; each keysym is looked up in the keyboard's keymap.
  auto pressed = terminal ? (*keyboard_)->press_chord({XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v})
                          : (*keyboard_)->press_chord({XKB_KEY_Control_L, XKB_KEY_v});
  if (!pressed) return std::unexpected(desktop_error(pressed.error()));
  return {};
}

}  // namespace quillmere
