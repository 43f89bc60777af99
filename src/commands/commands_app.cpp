/*
 * The application-level commands the page can call, exposed as one constant table that
 * app_commands returns as a span. Each handler takes the app and its named arguments and returns a
 * JSON value, with null for "done, nothing to return", or error text. Argument errors from
 * CommandArgs and errors from ConfigManager are passed through unchanged.
 */
#include <array>

#include "app/app_config.hpp"
#include "app/config.hpp"
#include "app/state.hpp"
#include "commands/commands_table.hpp"
#include "logging/logging.hpp"
#include "notifications/notifications.hpp"
#include "platform/system.hpp"

namespace quillmere::commands {
namespace {

// The JSON text of the state, carried as a string: idle gives the six characters "idle" in quotes.
CommandResult get_recording_state(const AppHandle& app, const CommandArgs&) {
  return app.state().get_recording_state().to_json_text();
}

CommandResult suspend_hotkeys(const AppHandle& app, const CommandArgs&) {
  // Sets the shared flag and resume_hotkeys clears it. Nothing counts nested calls, so one resume
  // undoes any number of suspends.
  app.state().hotkeys_suspended->store(true);
  return nullptr;
}

CommandResult resume_hotkeys(const AppHandle& app, const CommandArgs&) {
  app.state().hotkeys_suspended->store(false);
  return nullptr;
}

CommandResult get_app_config(const AppHandle&, const CommandArgs&) {
  const AppConfig& config = app_config();
  return nlohmann::json{{"app_description", config.app.description},
                        {"app_name", config.app.name},
                        {"backend_url", config.backend.url},
                        {"changelog_url", config.links.changelog},
                        {"website_url", config.links.website}};
}

// Null until logging is set up. The log directory is built from a HOME that is valid UTF-8, and
// the bridge writes any byte that is not as U+FFFD.
CommandResult get_log_path(const AppHandle&, const CommandArgs&) {
  const auto* dir = logging::LOG_DIR.get();
  if (dir == nullptr) return nullptr;
  return dir->string();
}

CommandResult get_api_key(const AppHandle& app, const CommandArgs& args) {
  auto provider = args.string("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto key = ConfigManager::get_api_key(app, *provider);
  if (!key) return std::unexpected(key.error());
  // Three outcomes: a failed lookup gives its error, no stored key gives null, and a stored key
  // gives its string.
  if (!*key) return nullptr;
  return **key;
}

CommandResult set_api_key(const AppHandle& app, const CommandArgs& args) {
  auto provider = args.string("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  // Success becomes null, and a failure carries its error text.
  return null_or_error(ConfigManager::set_api_key(app, *provider, *key));
}

CommandResult test_notification(const AppHandle& app, const CommandArgs&) {
  // Fires the update notice with a fixed version string, with no update check involved.
  notifications::notify_update_available(app, "99.0.0");
  return nullptr;
}

CommandResult request_notification_permission(const AppHandle& app, const CommandArgs&) {
  notifications::request_notification_permission(app);
  return nullptr;
}

CommandResult request_accessibility_permission(const AppHandle& app, const CommandArgs&) {
  // The answer is only the boolean that accessibility_trusted() reports.
  return app.system().accessibility_trusted();
}

// The page must send these names byte for byte; find_command searches this table after the
// settings and history tables.
constexpr std::array commands{
    Command{"get_recording_state", get_recording_state},
    Command{"suspend_hotkeys", suspend_hotkeys},
    Command{"resume_hotkeys", resume_hotkeys},
    Command{"get_app_config", get_app_config},
    Command{"get_log_path", get_log_path},
    Command{"get_api_key", get_api_key},
    Command{"set_api_key", set_api_key},
    Command{"test_notification", test_notification},
    Command{"request_notification_permission", request_notification_permission},
    Command{"request_accessibility_permission", request_accessibility_permission},
};

}  // namespace

std::span<const Command> app_commands() { return commands; }

}  // namespace quillmere::commands
