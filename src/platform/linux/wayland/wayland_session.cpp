/*
 * Probes a Wayland session and builds the services its compositor really offers, recording each
 * finding in a WaylandChoice that describe turns into one start-up log line. A protocol counts
 * only when the registry lists it and its object could be created; a failed creation turns the
 * flag back off. The virtual keyboard gets a second connection of its own. The RemoteDesktop
 * portal is picked only when that keyboard is missing.
 */
#include "platform/linux/wayland/wayland_session.hpp"

#include <glib.h>

#include <filesystem>

#include <spdlog/spdlog.h>

#include "platform/linux/dbus/portal_global_shortcuts.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"
#include "platform/linux/wayland/wayland_desktop.hpp"

namespace quillmere {

// The paste-key and front-application parts pick the first flag that is set, in the order shown.
std::string describe(const WaylandChoice& choice, const std::string& toggle_command) {
  auto either = [](bool offered, const char* yes, const char* no) { return std::string(offered ? yes : no); };
  const std::string shortcuts =
      choice.portal_shortcuts ? "GlobalShortcuts portal"
                              : "bound in the desktop's settings to `" + toggle_command + "` and the other commands";
  return "session: Wayland (" + choice.desktop + "); shortcuts: " + shortcuts + "; paste keys: " +
         (choice.virtual_keyboard  ? "virtual keyboard"
          : choice.portal_keyboard ? "XTest for X windows, the RemoteDesktop portal for native ones"
                                   : "XTest through XWayland") +
         "; clipboard: " + either(choice.data_control, "wlr data-control", "XWayland") + "; frontmost application: " +
         (choice.sway_ipc       ? "sway IPC"
          : choice.kwin_scripts ? "KWin scripts"
                                : "XWayland") +
         "; indicator: unmanaged XWayland window";
}

std::expected<WaylandServices, std::string> open_wayland_services(const SessionEnvironment& environment) {
  auto connection = WaylandConnection::open();
  if (!connection) return std::unexpected(connection.error());
  WaylandServices services;
  auto& choice = services.choice;
  choice.desktop = environment.current_desktop.empty() ? "unknown" : environment.current_desktop;
  choice.data_control = (*connection)->offers("zwlr_data_control_manager_v1");
  choice.virtual_keyboard = (*connection)->offers("zwp_virtual_keyboard_manager_v1");
  // Both are needed: the desktop must name sway and $SWAYSOCK must be set.
  choice.sway_ipc = names_desktop(environment.current_desktop, "sway") && !environment.sway_socket.empty();

  if (choice.data_control) {
    auto clipboard = DataControlClipboard::create(*connection);
    if (clipboard) services.clipboard = std::move(*clipboard);
    // A data-control offer whose clipboard cannot be made counts as absent.
    choice.data_control = services.clipboard != nullptr;
  }
  if (choice.virtual_keyboard) {
    // A compositor that refuses the keyboard ends its connection: the keyboard has one of its own.
    auto keyboard_connection = WaylandConnection::open();
    // Unlike the other services, a failure to connect here ends the whole setup with an error.
    if (!keyboard_connection) return std::unexpected(keyboard_connection.error());
    std::optional<SwayIpc> ipc;
    if (choice.sway_ipc) {
      if (auto found = SwayIpc::from_environment()) ipc = std::move(*found);
    }
    auto keyboard = WaylandVirtualKeyboard::create(*keyboard_connection);
    if (!keyboard) spdlog::warn("no virtual keyboard: {}", keyboard.error().message);
    // The desktop is built even without a keyboard: it keeps the error and reports it at paste
    // time, while sway's IPC still answers.
    choice.virtual_keyboard = keyboard.has_value();
    services.desktop = std::make_shared<WaylandDesktop>(std::move(keyboard), std::move(ipc));
  }
  if (PortalGlobalShortcuts::offered(environment.current_desktop)) {
    auto shortcuts = PortalGlobalShortcuts::open();
    if (shortcuts)
      services.shortcuts = std::move(*shortcuts);
    else
      spdlog::warn("no global shortcuts from the desktop's portal: {}", shortcuts.error());
    choice.portal_shortcuts = services.shortcuts != nullptr;
  }
  if (names_desktop(environment.current_desktop, "KDE")) services.kwin = KwinWindows::open();
  choice.kwin_scripts = services.kwin != nullptr;
  // Only with no working virtual keyboard, so the two paste paths never both apply.
  choice.portal_keyboard = !choice.virtual_keyboard && PortalKeyboard::offered(environment.current_desktop);
  if (choice.portal_keyboard) {
    // The token file lives in the user's state directory, under quillmere.
    services.native_keys = std::make_shared<PortalKeyboardRequest>(std::filesystem::path(g_get_user_state_dir()) /
                                                                   "quillmere" / "remote-desktop-token");
  }
  return services;
}

}  // namespace quillmere
