#include <array>

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/state.hpp"
#include "commands/commands_table.hpp"
#include "hotkey/hotkey.hpp"
#include "notifications/notifications.hpp"
#include "notifications/notifications_autostart.hpp"

namespace quillmere::commands {
namespace {

CommandResult get_settings(const AppHandle& app, const CommandArgs&) {
  auto settings = ConfigManager::load(app);
  if (!settings) return std::unexpected(settings.error());
  return nlohmann::ordered_json::parse(settings->to_ordered_json_text());
}

std::expected<void, std::string> prefixed(std::expected<void, std::string> done, std::string_view prefix) {
  if (!done) return std::unexpected(std::string(prefix) + done.error());
  return {};
}

// Only what a key change needs now; the other settings take effect where they are next read.
std::expected<void, std::string> apply_key_changes(const AppHandle& app, const AppSettings& next,
                                                   const AppSettings& current) {
  constexpr std::string_view record_unavailable = "Global hotkey is unavailable: ";
  constexpr std::string_view cancel_unavailable = "Cancel hotkey is unavailable: ";
  constexpr std::string_view ptt_unavailable = "Error: PTT hotkey is unavailable: ";

  if (next.hotkey != current.hotkey) {
    auto updated = HotkeyManager::update(app, current.hotkey, next.hotkey);
    if (!updated) return prefixed(updated, record_unavailable);
  }
  if (next.cancel_hotkey != current.cancel_hotkey) {
    if (!next.cancel_hotkey.empty()) {
      auto probed = HotkeyManager::validate_available(app, next.cancel_hotkey);
      if (!probed) return prefixed(probed, cancel_unavailable);
    }
    // The cancel key is registered only while recording; otherwise the next recording start
    // registers the stored one.
    if (app.state().get_recording_state().kind() == RecordingState::Kind::Recording) {
      HotkeyManager::unregister_cancel(app, current.cancel_hotkey);
      if (!next.cancel_hotkey.empty()) {
        auto registered = HotkeyManager::register_cancel(app, next.cancel_hotkey);
        if (!registered) return prefixed(registered, cancel_unavailable);
      }
    }
  }
  if (!next.ptt_hotkey.empty()) {
    if (next.ptt_hotkey == next.hotkey)
      return std::unexpected(std::string(ptt_unavailable) + "same as recording hotkey");
    if (next.ptt_hotkey == next.cancel_hotkey)
      return std::unexpected(std::string(ptt_unavailable) + "same as cancel hotkey");
  }
  if (next.ptt_hotkey != current.ptt_hotkey) {
    auto updated = HotkeyManager::update_ptt(app, current.ptt_hotkey, next.ptt_hotkey);
    if (!updated) return prefixed(updated, ptt_unavailable);
  }
  return {};
}

CommandResult update_settings(const AppHandle& app, const CommandArgs& args) {
  auto next = args.settings("settings");
  if (!next) return std::unexpected(next.error());
  const AppSettings current = app.state().get_settings();

  // Registrations made before a later step refuses stay in place; the settings stay as they were.
  if (auto applied = apply_key_changes(app, *next, current); !applied) return std::unexpected(applied.error());
  if (next->launch_at_login != current.launch_at_login) {
    // The setting is stored whether or not the login item could follow it.
    (void)(next->launch_at_login ? notifications::enable_autostart(app) : notifications::disable_autostart(app));
  }
  app.state().set_settings(*next);
  return null_or_error(ConfigManager::save(app, *next));
}

CommandResult complete_onboarding(const AppHandle& app, const CommandArgs& args) {
  auto settings = args.settings("settings");
  if (!settings) return std::unexpected(settings.error());
  settings->onboarding_completed = true;
  app.state().set_settings(*settings);
  if (auto saved = ConfigManager::save(app, *settings); !saved) return std::unexpected(saved.error());

  if (auto registered = HotkeyManager::register_hotkey(app, settings->hotkey); !registered) {
    spdlog::error("onboarding hotkey registration failed: {}", registered.error());
  }
  if (!settings->ptt_hotkey.empty()) {
    if (auto registered = HotkeyManager::register_ptt(app, settings->ptt_hotkey); !registered) {
      spdlog::error("onboarding PTT hotkey registration failed: {}", registered.error());
    }
  }
  return nullptr;
}

constexpr std::array commands{
    Command{"get_settings", get_settings},
    Command{"update_settings", update_settings},
    Command{"complete_onboarding", complete_onboarding},
};

}  // namespace

std::span<const Command> settings_commands() { return commands; }

}  // namespace quillmere::commands
