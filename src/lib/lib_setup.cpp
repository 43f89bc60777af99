// The setup hook: everything the program does once its event loop is ready.

#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "app/config.hpp"
#include "app/state.hpp"
#include "audio/recorder.hpp"
#include "autostart/autostart.hpp"
#include "hotkey/hotkey.hpp"
#include "lib/lib.hpp"
#include "lib/lib_shell.hpp"
#include "notifications/notifications.hpp"
#include "platform/autostart.hpp"
#include "platform/common/app_data_dir.hpp"
#include "tray/tray.hpp"
#include "updater/updater_flow.hpp"
#include "util/runtime.hpp"
#include "windows/windows.hpp"

namespace quillmere::lib {

namespace {

// Launch at login follows the setting; a failed query counts as off. Failures change nothing
// else and are not reported.
void align_launch_at_login(const AppHandle& app, bool wanted) {
  const auto enabled = app.autostart().is_enabled();
  if (wanted && !enabled.value_or(false)) {
    (void)autostart::enable_autostart(app);
  } else if (!wanted && enabled.value_or(false)) {
    (void)autostart::disable_autostart(app);
  }
}

void register_hotkeys(const AppHandle& app, const AppSettings& settings) {
  if (auto registered = HotkeyManager::register_hotkey(app, settings.hotkey); !registered) {
    spdlog::error("Failed to register global hotkey '{}': {}", settings.hotkey, registered.error());
  }
  if (settings.ptt_hotkey.empty()) return;
  if (auto registered = HotkeyManager::register_ptt(app, settings.ptt_hotkey); !registered) {
    spdlog::error("Failed to register PTT hotkey '{}': {}", settings.ptt_hotkey, registered.error());
  }
}

std::expected<void, std::string> open_onboarding(const AppHandle& app) {
  auto window = app.framework().create_window(windows::window_builder(windows::onboarding_label));
  if (!window) return std::unexpected(window.error());
  windows::activate_and_focus_window(app, *window);
  return {};
}

}  // namespace

std::expected<void, std::string> SetupHook::operator()(const AppHandle& app) const {
  // A tray program on this desktop has no Dock icon or application menu to hide.
  connect_shell(app);
  AppState& state = app.state();
  const RecordingState initial = state.state_machine->current_state();
  state.set_recording_state(initial);

  if (auto built = tray::setup_tray(app); !built) return built;
  tray::update_tray_state(app, initial);

  AudioRecorder::cleanup_temp();

  notifications::request_notification_permission(app);
  notifications::setup_notification_delegate(app);

  const AppSettings settings = ConfigManager::load(app).value_or(AppSettings::defaults());
  state.set_settings(settings);
  if (const auto dir = resolve_app_data_dir()) {
    spdlog::debug("settings stored at: {}/settings.json", dir->string());
  }
  spdlog::debug("loaded: language={}, auto_paste={}, hotkey={}, backend={}", settings.language, settings.auto_paste,
                settings.hotkey, app_config().backend.url);

  align_launch_at_login(app, settings.launch_at_login);

  if (settings.onboarding_completed) {
    register_hotkeys(app, settings);
  } else if (auto opened = open_onboarding(app); !opened) {
    return opened;
  }

  static_cast<void>(StartupUpdateCheck{app}.start());
  return {};
}

}  // namespace quillmere::lib
