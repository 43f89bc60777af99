/*
 * Assembles the Linux services the application runs on, along with the single-instance claim and
 * the GLib log bridge. build_services first creates the GTK framework and the X11-based services.
 * use_session_services then replaces the clipboard, desktop and shortcuts with Wayland ones where
 * a Wayland compositor answers. That order matters: the XWayland desktop wraps the X11 desktop
 * already in place, and the notice uses the notifier set earlier.
 */
#include "platform/linux/linux_platform.hpp"

#include <glib.h>

#include <filesystem>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "platform/app_context.hpp"
#include "platform/common/app_data_dir.hpp"
#include "platform/common/file_store.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/dbus/libnotify_notifier.hpp"
#include "platform/linux/dbus/secret_credential_store.hpp"
#include "platform/linux/dbus/status_notifier_tray.hpp"
#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/glib/glib_log_bridge.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/gtk/asset_table.hpp"
#include "platform/linux/gtk/gtk_framework.hpp"
#include "platform/linux/gtk/gtk_system_clipboard.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse/pulse_audio_input.hpp"
#include "platform/linux/pulse/pulse_sound.hpp"
#include "platform/linux/restart.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "platform/linux/update/linux_updater.hpp"
#include "platform/linux/wayland/wayland_session.hpp"
#include "platform/linux/wayland/xwayland_desktop.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace quillmere {

namespace {

// Every window shows the application's icon; without one the program still runs.
void set_default_window_icon(std::string_view png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
  // The loader is closed even after a failed write. The error is passed to close only when the
  // write succeeded, so an error already set by the write is not overwritten.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (written && closed) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  } else {
    // take_error_message gets the error from whichever of the two steps failed.
    spdlog::warn("the window icon could not be decoded: {}", take_error_message(error));
  }
}

// The symbolic icon the install puts into the theme of its prefix (bin/../share/icons). Outside
// an install the name alone is given: hosts that cannot find it show the pixmap.
TrayIconTheme installed_tray_icon_theme(const std::string& identifier) {
  // Example: the identifier "app" gives the icon name "app-symbolic". The theme path is set only
  // if <prefix>/share/icons/hicolor/symbolic/apps/app-symbolic.svg exists, where the prefix is the
  // directory two levels above the program file.
  TrayIconTheme theme{identifier + "-symbolic", ""};
  const auto icons = own_program_path().parent_path().parent_path() / "share" / "icons";
  std::error_code ignored;
  if (std::filesystem::exists(icons / "hicolor" / "symbolic" / "apps" / (theme.icon_name + ".svg"), ignored))
    theme.theme_path = icons.string();
  return theme;
}

// On a Wayland session the compositor's own services replace XWayland's where it offers them.
// Where the desktop has no shortcut service for programs, the user binds the commands, and is
// told so once.
void use_session_services(Services& services) {
  const auto session = SessionEnvironment::from_process();
  if (!is_wayland_session(session)) {
    spdlog::info("session: X11");
    return;
  }
  auto wayland = open_wayland_services(session);
  if (!wayland) {
    spdlog::warn("session: Wayland, but its compositor cannot be reached ({}); XWayland's services stay",
                 wayland.error());
    return;
  }
  // The command users are told to bind: the program's own file name plus --toggle.
  const auto toggle = own_program_path().filename().string() + " --toggle";
  spdlog::info("{}", describe(wayland->choice, toggle));
  // The clipboard is replaced only when Wayland provides one; otherwise the GTK clipboard set in
  // build_services stays.
  if (wayland->clipboard) services.clipboard = std::move(wayland->clipboard);
  // Without a Wayland desktop, XWaylandDesktop wraps the X11 desktop from build_services, so that
  // desktop must already be set when this runs.
  services.desktop = wayland->desktop
                         ? std::move(wayland->desktop)
                         : std::make_shared<XWaylandDesktop>(std::move(services.desktop),
                                                             std::move(wayland->native_keys), std::move(wayland->kwin));
  // When Wayland offers shortcuts, they replace the X11 ones. Otherwise the X11 shortcuts stay and
  // the user is told to bind the commands.
  if (wayland->shortcuts) {
    services.shortcuts = std::move(wayland->shortcuts);
    return;
  }
  const std::string notice = "This desktop gives programs no global shortcuts: bind a key to `" + toggle +
                             "` in its keyboard settings (push-to-talk: --push-to-talk-press, and "
                             "--push-to-talk-release on the key's release; cancel: --cancel).";
  spdlog::info("{}", notice);
  // A failure to post the notice is only logged, so setup goes on.
  if (auto posted = services.notifier->post("Bind a key to dictate", notice, ""); !posted)
    spdlog::warn("the shortcut notice could not be shown: {}", posted.error());
}

}  // namespace

std::vector<std::string> LinuxPlatform::command_line() const {
  // Gives an empty argument list when the process's command line cannot be read.
  return own_command_line().value_or(std::vector<std::string>{});
}

std::expected<std::unique_ptr<SingleInstance>, std::string> LinuxPlatform::claim_single_instance(
    const AppContext& context) {
  SecondLaunch launch;
  launch.args = command_line();
  std::error_code ignored;
  // When current_path fails it yields an empty path, so the recorded working directory is empty.
  launch.cwd = std::filesystem::current_path(ignored).string();
  // $XDG_RUNTIME_DIR, else the user's cache directory.
  auto claimed = UnixSingleInstance::claim(g_get_user_runtime_dir(), context.identifier, launch);
  if (!claimed) return std::unexpected(claimed.error());
  return std::unique_ptr<SingleInstance>(std::move(*claimed));
}

void LinuxPlatform::install_log_bridge() { install_glib_log_bridge(); }

std::expected<Services, std::string> LinuxPlatform::build_services(const AppContext& context) {
  // The name the desktop knows the program by (its WM_CLASS among them).
  g_set_prgname(context.product_name.c_str());
  const std::string display_name = app_config().app.name;
  g_set_application_name(display_name.c_str());

  // Any failure to create the framework ends setup before any service is built.
  auto framework = GtkFramework::create(page_assets());
  if (!framework) return std::unexpected(framework.error());
  set_default_window_icon(context.window_icon_png);
  Services services;
  services.framework = std::move(*framework);
  services.http = std::make_shared<CurlHttp>();

  services.updater =
      std::make_shared<LinuxUpdater>(services.http, LinuxUpdaterOptions{context.updater, context.version});
  services.autostart = std::make_shared<XdgAutostart>(own_program_path());
  services.stores = std::make_shared<FileStoreService>(resolve_app_data_dir());
  services.notifier = std::make_shared<LibnotifyNotifier>(display_name);
  services.sound = std::make_shared<PulseSound>(display_name);
  // Failing to open the X11 shortcuts fails the whole setup. This happens before the session
  // check, so it applies on Wayland sessions too.
  auto shortcuts = X11GlobalShortcuts::open();
  if (!shortcuts) return std::unexpected(shortcuts.error());
  services.shortcuts = std::move(*shortcuts);

  services.tray = std::make_shared<StatusNotifierTray>(display_name, installed_tray_icon_theme(context.identifier));
  services.credentials = std::make_shared<SecretCredentialStore>();
  services.clipboard = std::make_shared<GtkSystemClipboard>();
  services.desktop = X11Desktop::open();
  // Must run after the notifier, shortcuts, clipboard and desktop are set, because it reads or
  // replaces each of them.
  use_session_services(services);
  // A single PulseAudio connection is shared by audio input and the system service.
  auto pulse = std::make_shared<PulseSharedConnection>();
  pulse->connect_in_background();
  services.audio = std::make_shared<PulseAudioInput>(pulse);
  services.system = std::make_shared<LinuxSystem>(pulse);
  return services;
}

}  // namespace quillmere
