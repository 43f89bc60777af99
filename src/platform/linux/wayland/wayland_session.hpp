#pragma once
// Which session the program runs in, and on a Wayland one the services its compositor really
// offers: a protocol counts only when the registry has it. X11 sessions keep the X11 services.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/linux/dbus/kwin_windows.hpp"
#include "platform/linux/dbus/portal_keyboard.hpp"
#include "platform/linux/wayland/session_environment.hpp"

namespace quillmere {

// What was found, as the start-up log line says it.
struct WaylandChoice {
  std::string desktop;  // XDG_CURRENT_DESKTOP, or "unknown"
  bool virtual_keyboard = false;
  bool portal_shortcuts = false;  // ... and GlobalShortcuts
  bool portal_keyboard = false;   // the desktop's own portal backend has RemoteDesktop
  bool data_control = false;
  bool sway_ipc = false;
  bool kwin_scripts = false;
};
std::string describe(const WaylandChoice& choice, const std::string& toggle_command);

struct WaylandServices {
  WaylandChoice choice;
  std::shared_ptr<Clipboard> clipboard;  // null: the XWayland clipboard stays
  std::shared_ptr<Desktop> desktop;      // null: the X11 desktop stays
  // Without a virtual keyboard, the keys for native windows where the desktop grants them.
  std::shared_ptr<PortalKeyboardRequest> native_keys;
  std::shared_ptr<GlobalShortcuts> shortcuts;  // null: the user binds the commands
  std::shared_ptr<KwinWindows> kwin;           // KWin's names for native windows
};

// Connects to the compositor; an error when it cannot be reached.
std::expected<WaylandServices, std::string> open_wayland_services(const SessionEnvironment& environment);

}  // namespace quillmere
