#include "updater/updater_flow.hpp"

#include <spdlog/spdlog.h>

#include "app/app_context.hpp"
#include "app/state.hpp"
#include "notifications/notifications.hpp"
#include "platform/framework.hpp"
#include "platform/updater.hpp"
#include "tray/tray.hpp"
#include "util/runtime.hpp"

namespace quillmere {
namespace {

void redraw_tray(const AppHandle& app) { tray::update_tray_state(app, app.state().get_recording_state()); }

}  // namespace

void record_found_update(const AppHandle& app, const std::string& version) {
  or_fatal(app.state().pending_update->lock([&](std::optional<std::string>& pending) { pending = version; }),
           "pending_update mutex poisoned");
}

void to_json(nlohmann::json& json, const UpdateInfo& info) {
  json = {{"current_version", info.current_version},
          {"latest_version", info.latest_version ? nlohmann::json(*info.latest_version) : nlohmann::json()},
          {"update_available", info.update_available}};
}

Task<> StartupUpdateCheck::start() const { return spawn_after(delay, *this); }

void StartupUpdateCheck::operator()() const {
  Updater& updater = app.updater();
  if (auto ready = updater.init(); !ready) {
    spdlog::error("updater init failed: {}", ready.error());
    return;
  }
  auto found = updater.check();
  if (!found) {
    if (found.error().no_entry_for_platform) {
      spdlog::info("no update available for this platform");
    } else {
      spdlog::error("update check failed: {}", found.error().message);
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
  redraw_tray(app);
}

namespace commands {

std::expected<UpdateInfo, std::string> check_for_update_info(const AppHandle& app) {
  UpdateInfo info{app_context().version, std::nullopt, false};
  Updater& updater = app.updater();
  if (auto ready = updater.init(); !ready) return std::unexpected("updater init failed: " + ready.error());
  auto found = updater.check();
  if (!found) {
    if (found.error().no_entry_for_platform) return info;
    return std::unexpected("update check failed: " + found.error().message);
  }
  if (!*found) return info;
  info.latest_version = (*found)->version;
  info.update_available = true;
  record_found_update(app, (*found)->version);
  redraw_tray(app);
  return info;
}

std::expected<void, std::string> install_update(const AppHandle& app) {
  Updater& updater = app.updater();
  if (auto ready = updater.init(); !ready) return std::unexpected("updater init failed: " + ready.error());
  auto found = updater.check();
  if (!found) return std::unexpected("update check failed: " + found.error().message);
  if (!*found) return std::unexpected(std::string("No update available"));
  spdlog::info("downloading v{}...", (*found)->version);
  if (auto installed = updater.download_and_install(**found); !installed) {
    return std::unexpected("update install failed: " + installed.error());
  }
  spdlog::info("update installed, restarting...");
  return app.framework().restart();
}

}  // namespace commands
}  // namespace quillmere
