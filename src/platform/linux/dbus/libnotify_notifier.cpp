#include "platform/linux/dbus/libnotify_notifier.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {

struct LibnotifyNotifier::Shared {
  std::mutex mutex;
  ClickHandler on_click;
  // libnotify forgets a notification's action when the object goes, so each one is kept until
  // the server closes it; the oldest go first should a server never close them.
  std::deque<NotifyNotification*> live;
  std::once_flag asked_server;
  bool body_is_markup = false;
};

namespace {

using Shared = LibnotifyNotifier::Shared;

constexpr std::size_t max_live_notifications = 64;

struct ClickContext {
  std::shared_ptr<Shared> shared;
  std::string category;
};

void clicked(NotifyNotification*, char*, gpointer data) {
  auto& context = *static_cast<ClickContext*>(data);
  Notifier::ClickHandler handler;
  {
    std::lock_guard lock(context.shared->mutex);
    handler = context.shared->on_click;
  }
  if (handler) handler(context.category);
}

void forget_click_context(gpointer data) { delete static_cast<ClickContext*>(data); }

// Servers that read markup in bodies would show a plain "<" or "&" wrong, or drop the body.
bool reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

struct Release {
  std::deque<NotifyNotification*> notifications;
  Shared* shared;
};

// Signals for a notification are dispatched in the default main context; dropping the last
// reference anywhere else could free it in the middle of such a dispatch.
void release_in_main_context(std::deque<NotifyNotification*> notifications, Shared* shared) {
  if (notifications.empty()) return;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto& release = *static_cast<Release*>(data);
        for (auto* notification : release.notifications) {
          g_signal_handlers_disconnect_by_data(notification, release.shared);
          g_object_unref(notification);
        }
        return G_SOURCE_REMOVE;
      },
      new Release{std::move(notifications), shared}, [](gpointer data) { delete static_cast<Release*>(data); });
}

void closed(NotifyNotification* notification, gpointer data) {
  Shared& shared = *static_cast<Shared*>(data);
  {
    std::lock_guard lock(shared.mutex);
    auto it = std::ranges::find(shared.live, notification);
    if (it == shared.live.end()) return;
    shared.live.erase(it);
  }
  g_object_unref(notification);
}

// Permission on this desktop means a notification server that answers.
void server_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Notifier::PermissionAnswer> answer(static_cast<Notifier::PermissionAnswer*>(data));
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  (*answer)(reply != nullptr);
}

}  // namespace

// libnotify's state belongs to the process and is never taken down: notifications released
// later in the main context still need its bus proxy.
LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : shared_(std::make_shared<Shared>()) {
  if (!app_name.empty()) initialised_ = notify_is_initted() || notify_init(app_name.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier() {
  std::deque<NotifyNotification*> live;
  {
    std::lock_guard lock(shared_->mutex);
    live.swap(shared_->live);
  }
  // Each notification's click context keeps the shared state alive until the release has run.
  release_in_main_context(std::move(live), shared_.get());
}

bool LibnotifyNotifier::has_bundle() const { return initialised_; }

void LibnotifyNotifier::request_permission(PermissionAnswer answer) {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    answer(false);
    return;
  }
  g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, server_answered, new PermissionAnswer(std::move(answer)));
}

std::expected<void, std::string> LibnotifyNotifier::post(const std::string& title, const std::string& body,
                                                         const std::string& category) {
  if (!initialised_) return std::unexpected("notifications are not initialised");
  // Asked once; the first call also makes libnotify's bus proxy, which it does without a lock.
  std::call_once(shared_->asked_server, [this] { shared_->body_is_markup = reads_body_markup(); });
  std::string shown_body = body;
  if (shared_->body_is_markup) {
    shown_body = GCharPtr(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()))).get();
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  if (!category.empty()) notify_notification_set_category(notification, category.c_str());
  notify_notification_add_action(notification, "default", "Open", clicked, new ClickContext{shared_, category},
                                 forget_click_context);
  g_signal_connect(notification, "closed", G_CALLBACK(closed), shared_.get());

  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    release_in_main_context({notification}, shared_.get());
    return std::unexpected("Failed to post the notification: " + take_error_message(error));
  }

  std::deque<NotifyNotification*> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->live.push_back(notification);
    if (shared_->live.size() > max_live_notifications) {
      dropped.push_back(shared_->live.front());
      shared_->live.pop_front();
    }
  }
  release_in_main_context(std::move(dropped), shared_.get());
  return {};
}

void LibnotifyNotifier::set_click_handler(ClickHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_click = std::move(handler);
}

bool LibnotifyNotifier::has_click_handler() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<bool>(shared_->on_click);
}

}  // namespace quillmere
