#include "notifications/notifications.hpp"

#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "app/state.hpp"
#include "notifications/notifications_text.hpp"
#include "platform/autostart.hpp"
#include "platform/notifier.hpp"
#include "platform/sound.hpp"

namespace quillmere::notifications {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The click handler holds the application weakly: the notifier is one of the application's own
// services, so a strong handle would keep the two alive for each other. The application lives
// for the whole process, so the weak handle never goes stale while a click can arrive.
void on_notification_click(const std::weak_ptr<App>& weak_app, const std::string& category) {
  if (category != update_category) return;
  auto app = weak_app.lock();
  if (!app) return;
  spdlog::info("update notification clicked, opening update window");
  app->state->events->update_notification_clicked.publish();
}

}  // namespace

bool has_bundle(const AppHandle& app) { return app.notifier().has_bundle(); }

void show_native_notification_categorized(const AppHandle& app, std::string_view title, std::string_view body,
                                          std::string_view category) {
  if (!has_bundle(app)) {
    spdlog::debug("skipping notification (no notification service): {}", title);
    return;
  }
  if (holds_nul(title) || holds_nul(body) || holds_nul(category)) return;
  // Delivery is fire and forget: a failure to post is not the caller's concern.
  (void)app.notifier().post(std::string(title), std::string(body), std::string(category));
}

void show_notification(const AppHandle& app, std::string_view title, std::string_view body) {
  show_native_notification_categorized(app, title, body, "");
  spdlog::info("notification: {}", title);
}

void notify_transcription(const AppHandle& app, std::string_view text) {
  show_notification(app, product_name, transcription_body(text));
}

void play_completion_sound(const AppHandle& app) { app.sound().play_completion_sound(); }

void notify_update_available(const AppHandle& app, std::string_view version) {
  show_native_notification_categorized(app, update_available_title, update_available_body(version), update_category);
  spdlog::info("notification: {}", update_available_title);
}

void setup_notification_delegate(const AppHandle& app) {
  if (!has_bundle(app)) {
    spdlog::debug("skipping notification click handler: no notification service");
    return;
  }
  Notifier& notifier = app.notifier();
  if (notifier.has_click_handler()) {
    spdlog::warn("notification click handler already installed");
    return;
  }
  notifier.set_click_handler([weak_app = std::weak_ptr<App>(app.app())](const std::string& category) {
    // Runs inside the desktop's event dispatch, which must never see an exception.
    try {
      on_notification_click(weak_app, category);
    } catch (const std::exception& e) {
      spdlog::error("notification click failed: {}", e.what());
    } catch (...) {
      spdlog::error("notification click failed");
    }
  });
  spdlog::debug("notification click handler installed");
}

void request_notification_permission(const AppHandle& app) {
  if (!has_bundle(app)) {
    spdlog::warn("skipping notification permission: no notification service");
    return;
  }
  app.notifier().request_permission([](bool granted) { spdlog::info("notification permission granted: {}", granted); });
}

}  // namespace quillmere::notifications
