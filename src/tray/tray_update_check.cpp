#include "tray/tray_update_check.hpp"

#include <spdlog/spdlog.h>

#include "notifications/notifications.hpp"
#include "notifications/notifications_text.hpp"
#include "updater/updater_flow.hpp"
#include "windows/windows.hpp"

namespace quillmere::tray {
namespace {

constexpr std::string_view up_to_date_body = "You're on the latest version.";

void report_check_failure(const AppHandle& app, const std::string& error) {
  notifications::show_notification(app, notifications::error_title, "Update check failed: " + error);
}

}  // namespace

void check_for_update(const AppHandle& app) {
  spdlog::info("manual update check triggered");
  auto found = check_for_release(app);
  if (!found) {
    if (found.error().no_entry_for_platform) {
      spdlog::info("no update available for this platform");
      notifications::show_notification(app, notifications::product_name, up_to_date_body);
    } else {
      spdlog::error("{}", found.error().text());
      report_check_failure(app, found.error().message);
    }
    return;
  }
  if (!*found) {
    spdlog::info("already up to date");
    notifications::show_notification(app, notifications::product_name, up_to_date_body);
    return;
  }

  const std::string version = (*found)->version;
  spdlog::info("update found: v{}", version);
  record_found_update(app, version);
  if (auto opened = windows::open_update_window(app); !opened) {
    spdlog::error("Failed to open update window: {}", opened.error());
  }
}

}  // namespace quillmere::tray
