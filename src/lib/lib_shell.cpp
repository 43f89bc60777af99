#include "lib/lib_shell.hpp"

#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/state.hpp"
#include "hotkey/hotkey.hpp"
#include "tray/tray.hpp"
#include "windows/windows.hpp"

namespace quillmere::lib {
namespace {

void follow_cancel_key(const AppHandle& app, bool wanted) {
  const std::string key = ConfigManager::load_or_current(app).cancel_hotkey;
  if (key.empty()) return;
  if (!wanted) {
    HotkeyManager::unregister_cancel(app, key);
  } else if (auto registered = HotkeyManager::register_cancel(app, key); !registered) {
    spdlog::error("cancel hotkey registration failed: {}", registered.error());
  }
}

void open_update_window_on_click(const AppHandle& app) {
  if (auto opened = windows::open_update_window(app); !opened) {
    spdlog::error("failed to open update window from notification: {}", opened.error());
  }
}

// The events belong to the application, so their subscribers hold it weakly.
template <class... Args, class Work>
auto for_app(const AppHandle& app, Work work) {
  return [weak = std::weak_ptr<App>(app.app()), work](Args... args) {
    if (auto held = weak.lock()) work(AppHandle(std::move(held)), args...);
  };
}

}  // namespace

void connect_shell(const AppHandle& app) {
  AppEvents& events = *app.state().events;
  events.cancel_key_wanted.subscribe(for_app<bool>(app, follow_cancel_key));
  events.recording_state_changed.subscribe(for_app<const RecordingState&>(app, tray::update_tray_state));
  events.capture_started.subscribe(for_app(app, windows::show_overlay_window_once_capturing));
  events.paste_ahead.subscribe(for_app(app, tray::dismiss_tray_menu));
  events.update_notification_clicked.subscribe(for_app(app, open_update_window_on_click));
}

}  // namespace quillmere::lib
