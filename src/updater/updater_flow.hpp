#pragma once
// The update flows: the check at start-up and the update window's two commands. A found release
// is remembered in AppState::pending_update, which the tray menu offers from then on.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "platform/updater.hpp"
#include "util/runtime.hpp"

namespace quillmere {

struct UpdateInfo {
  std::string current_version;
  std::optional<std::string> latest_version;  // null in JSON when no release was found
  bool update_available = false;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// {"current_version", "latest_version", "update_available"}.
void to_json(nlohmann::json& json, const UpdateInfo& info);

// The check the setup hook starts: `delay` later, checks once. Every outcome is only logged; a
// found release is also announced by a notification and in the tray.
struct StartupUpdateCheck {
  AppHandle app;
  std::chrono::milliseconds delay = std::chrono::seconds(10);

  // Arms the check on a timer; an abort before it is due ends the task without a check.
  Task<> start() const;
  // The check itself, at once.
  void operator()() const;
};

// Why one check found no release: the step that failed and its text.
struct FailedUpdateCheck {
  std::string message;
  bool at_init = false;
  // A newer release exists, but without an entry for this platform: no update for us.
  bool no_entry_for_platform = false;

  // "updater init failed: {message}" or "update check failed: {message}".
  std::string text() const;
};

// The one update check every flow makes: the updater readied, then asked. None when we are up to
// date.
std::expected<std::optional<UpdateRelease>, FailedUpdateCheck> check_for_release(const AppHandle& app);

// What every check does with a found release: remembers it for the rest of the process and
// redraws the tray, whose menu offers it from then on. A poisoned lock ends the calling task.
void record_found_update(const AppHandle& app, const std::string& version);

namespace commands {

std::expected<UpdateInfo, std::string> check_for_update_info(const AppHandle& app);
// Installs whatever the check finds now and restarts into it; returns only on failure, which it
// also logs (or when the framework's restart returns without ending the process).
std::expected<void, std::string> install_update(const AppHandle& app);

}  // namespace commands
}  // namespace quillmere
