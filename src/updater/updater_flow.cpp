#include "updater/updater_flow.hpp"

#include <spdlog/spdlog.h>

#include "app/state.hpp"
#include "notifications/notifications.hpp"
#include "platform/app_context.hpp"
#include "platform/framework.hpp"
#include "platform/updater.hpp"
#include "util/runtime.hpp"

namespace quillmere {
namespace {

// The tray's menu shows the update found.
void redraw_tray(const AppHandle& app) {
  app.state().events->recording_state_changed.publish(app.state().get_recording_state());
}

std::expected<void, std::string> install_and_restart(const AppHandle& app) {
  auto found = check_for_release(app);
  if (!found) return std::unexpected(found.error().text());
  if (!*found) return std::unexpected(std::string("No update available"));
  spdlog::info("downloading v{}...", (*found)->version);
  if (auto installed = app.updater().download_and_install(**found); !installed) {
    return std::unexpected("update install failed: " + installed.error());
  }
  spdlog::info("update installed, restarting...");
  return app.framework().restart();
}

}  // namespace

std::string FailedUpdateCheck::text() const {
  return (at_init ? "updater init failed: " : "update check failed: ") + message;
}

std::expected<std::optional<UpdateRelease>, FailedUpdateCheck> check_for_release(const AppHandle& app) {
  Updater& updater = app.updater();
  if (auto ready = updater.init(); !ready) return std::unexpected(FailedUpdateCheck{ready.error(), true});
  auto found = updater.check();
  if (!found)
    return std::unexpected(FailedUpdateCheck{found.error().message, false, found.error().no_entry_for_platform});
  return std::move(*found);
}

void record_found_update(const AppHandle& app, const std::string& version) {
  or_fatal(app.state().pending_update->lock([&](std::optional<std::string>& pending) { pending = version; }),
           "pending_update mutex poisoned");
  redraw_tray(app);
}

void to_json(nlohmann::json& json, const UpdateInfo& info) {
  json = {{"current_version", info.current_version},
          {"latest_version", info.latest_version ? nlohmann::json(*info.latest_version) : nlohmann::json()},
          {"update_available", info.update_available}};
}

Task<> StartupUpdateCheck::start() const { return spawn_after(delay, *this); }

void StartupUpdateCheck::operator()() const {
  auto found = check_for_release(app);
  if (!found) {
    if (found.error().no_entry_for_platform) {
      spdlog::info("no update available for this platform");
    } else {
      spdlog::error("{}", found.error().text());
    }
    return;
  }
  if (!*found) {
    spdlog::info("app is up to date");
    return;
  }
  const std::string& version = (*found)->version;
  spdlog::info("update available: v{}", version);
  record_found_update(app, version);
  notifications::notify_update_available(app, version);
}

namespace commands {

std::expected<UpdateInfo, std::string> check_for_update_info(const AppHandle& app) {
  UpdateInfo info{app_context().version, std::nullopt, false};
  auto found = check_for_release(app);
  if (!found) {
    if (found.error().no_entry_for_platform) return info;
    return std::unexpected(found.error().text());
  }
  if (!*found) return info;
  info.latest_version = (*found)->version;
  info.update_available = true;
  record_found_update(app, (*found)->version);
  return info;
}

std::expected<void, std::string> install_update(const AppHandle& app) {
  auto done = install_and_restart(app);
  // The window shows the reason only while it is open; the log keeps it.
  if (!done) spdlog::error("{}", done.error());
  return done;
}

}  // namespace commands
}  // namespace quillmere
