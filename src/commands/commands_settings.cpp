/*
 * Settings commands: reading the stored settings, replacing them, and finishing onboarding.
 * update_settings checks and moves the global keys first through apply_key_changes, then the
 * launch-at-login item. Only after that does it store the settings in the app state and on disk,
 * so a refused key leaves both the settings and the registered keys as they were.
 * complete_onboarding works the other way round: it stores first, then takes its keys, and logs a
 * key failure rather than returning it.
 */
#include <array>

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/state.hpp"
#include "autostart/autostart.hpp"
#include "commands/commands_table.hpp"
#include "hotkey/hotkey.hpp"
#include "notifications/notifications.hpp"

namespace quillmere::commands {
namespace {

CommandResult get_settings(const AppHandle& app, const CommandArgs&) {
  auto settings = ConfigManager::load(app);
  if (!settings) return std::unexpected(settings.error());
  // The text is parsed into an ordered JSON value, so the page receives the keys in the order the
  // settings writer produced them.
  return nlohmann::ordered_json::parse(settings->to_ordered_json_text());
}

std::expected<void, std::string> prefixed(std::expected<void, std::string> done, std::string_view prefix) {
  if (!done) return std::unexpected(std::string(prefix) + done.error());
  return {};
}

constexpr std::string_view record_unavailable = "Global hotkey is unavailable: ";
constexpr std::string_view cancel_unavailable = "Cancel hotkey is unavailable: ";
constexpr std::string_view ptt_unavailable = "Error: PTT hotkey is unavailable: ";

bool recording(const AppHandle& app) {
  return app.state().get_recording_state().kind() == RecordingState::Kind::Recording;
}

// The cancel key is registered only while recording.
void move_cancel_key(const AppHandle& app, const std::string& from, const std::string& to) {
  HotkeyManager::unregister_cancel(app, from);
  // An empty target key means nothing is registered after the old key is released; a registration
  // failure here is ignored.
  if (!to.empty()) static_cast<void>(HotkeyManager::register_cancel(app, to));
}

std::expected<void, std::string> apply_ptt_change(const AppHandle& app, const AppSettings& next,
                                                  const AppSettings& current) {
  // The clash checks run even when the push-to-talk key itself is unchanged: keeping "F5" while
  // setting the recording key to "F5" is refused.
  if (!next.ptt_hotkey.empty()) {
    if (next.ptt_hotkey == next.hotkey)
      return std::unexpected(std::string(ptt_unavailable) + "same as recording hotkey");
    if (next.ptt_hotkey == next.cancel_hotkey)
      return std::unexpected(std::string(ptt_unavailable) + "same as cancel hotkey");
  }
  if (next.ptt_hotkey == current.ptt_hotkey) return {};
  // A failed update puts the old key back itself.
  return prefixed(HotkeyManager::update_ptt(app, current.ptt_hotkey, next.ptt_hotkey), ptt_unavailable);
}

std::expected<void, std::string> apply_cancel_and_ptt_changes(const AppHandle& app, const AppSettings& next,
                                                              const AppSettings& current) {
  bool cancel_moved = false;
  if (next.cancel_hotkey != current.cancel_hotkey) {
    if (!next.cancel_hotkey.empty()) {
      // The new cancel key is probed before anything is released, so an unavailable key is refused
      // with no key moved.
      auto probed = HotkeyManager::validate_available(app, next.cancel_hotkey);
      if (!probed) return prefixed(probed, cancel_unavailable);
    }
    // Otherwise the next recording start registers the stored one.
    if (recording(app)) {
      HotkeyManager::unregister_cancel(app, current.cancel_hotkey);
      cancel_moved = true;
      if (!next.cancel_hotkey.empty()) {
        if (auto registered = HotkeyManager::register_cancel(app, next.cancel_hotkey); !registered) {
          // Undoes the release above: the failed new key is let go and the old cancel key is
          // registered again.
          move_cancel_key(app, next.cancel_hotkey, current.cancel_hotkey);
          return prefixed(registered, cancel_unavailable);
        }
      }
    }
  }
  auto ptt = apply_ptt_change(app, next, current);
  // A push-to-talk refusal also undoes a cancel-key move made above.
  if (!ptt && cancel_moved) move_cancel_key(app, next.cancel_hotkey, current.cancel_hotkey);
  return ptt;
}

// Only what a key change needs now; the other settings take effect where they are next read. A
// refused step undoes the ones before it: the settings stay as they were, and so must the keys.
std::expected<void, std::string> apply_key_changes(const AppHandle& app, const AppSettings& next,
                                                   const AppSettings& current) {
  const bool record_moved = next.hotkey != current.hotkey;
  if (record_moved) {
    auto updated = HotkeyManager::update(app, current.hotkey, next.hotkey);
    if (!updated) return prefixed(updated, record_unavailable);
  }
  auto rest = apply_cancel_and_ptt_changes(app, next, current);
  // The recording-key move is reversed with B back to A. The result of that reversal is dropped,
  // because the earlier error is the one reported.
  if (!rest && record_moved) static_cast<void>(HotkeyManager::update(app, next.hotkey, current.hotkey));
  return rest;
}

CommandResult update_settings(const AppHandle& app, const CommandArgs& args) {
  auto next = args.settings("settings");
  if (!next) return std::unexpected(next.error());
  const AppSettings current = app.state().get_settings();

  if (auto applied = apply_key_changes(app, *next, current); !applied) return std::unexpected(applied.error());
  if (next->launch_at_login != current.launch_at_login) {
    // The setting is stored whether or not the login item could follow it.
    (void)(next->launch_at_login ? autostart::enable_autostart(app) : autostart::disable_autostart(app));
  }
  // The new settings go into the app state before saving, so if the save fails, the error is
  // returned while the state already holds them.
  app.state().set_settings(*next);
  return null_or_error(ConfigManager::save(app, *next));
}

// Onboarding may run again over settings whose keys are registered: an old key is let go, and a
// key registered already is kept rather than refused.
using KeyUpdate = std::expected<void, std::string> (*)(const AppHandle&, std::string_view, std::string_view);
using KeyRegister = std::expected<void, std::string> (*)(const AppHandle&, std::string_view);

std::expected<void, std::string> take_key(const AppHandle& app, const std::string& old_key, const std::string& new_key,
                                          KeyUpdate update, KeyRegister register_key) {
  // With old "A" and new "B", A is moved to B. With both "A", A is kept if it is already
  // registered and registered otherwise.
  if (old_key != new_key) return update(app, old_key, new_key);
  if (HotkeyManager::is_registered(app, new_key)) return {};
  return register_key(app, new_key);
}

CommandResult complete_onboarding(const AppHandle& app, const CommandArgs& args) {
  auto settings = args.settings("settings");
  if (!settings) return std::unexpected(settings.error());
  // Forced to true whatever the page sent.
  settings->onboarding_completed = true;
  const AppSettings current = app.state().get_settings();
  app.state().set_settings(*settings);
  // A save error stops here, after the app state was already replaced and before any key is
  // touched.
  if (auto saved = ConfigManager::save(app, *settings); !saved) return std::unexpected(saved.error());

  if (auto registered =
          take_key(app, current.hotkey, settings->hotkey, HotkeyManager::update, HotkeyManager::register_hotkey);
      !registered) {
    spdlog::error("onboarding hotkey registration failed: {}", registered.error());
  }
  // Nothing to do when no push-to-talk key existed and none is wanted.
  if (settings->ptt_hotkey.empty() && current.ptt_hotkey.empty()) return nullptr;
  if (auto registered = take_key(app, current.ptt_hotkey, settings->ptt_hotkey, HotkeyManager::update_ptt,
                                 HotkeyManager::register_ptt);
      !registered) {
    spdlog::error("onboarding PTT hotkey registration failed: {}", registered.error());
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
