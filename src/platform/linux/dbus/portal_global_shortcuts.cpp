#include "platform/linux/dbus/portal_global_shortcuts.hpp"

#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

#include "platform/linux/dbus/portal_request.hpp"
#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/x11/x11_keys.hpp"

namespace quillmere {

namespace {

constexpr const char* global_shortcuts = "org.freedesktop.portal.GlobalShortcuts";
// Plasma names the program's shortcuts after the session's token when the portal knows no
// application id (an unsandboxed program): one token, so they stay one entry in its settings.
constexpr const char* session_token = "quillmere";
constexpr std::chrono::seconds answer_wait{60};

GVariant* shortcut_list(const std::map<std::string, Accelerator>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& [id, accelerator] : shortcuts) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    const auto description = accelerator.to_string() + " (set in Quillmere's settings)";
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(description.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(accelerator).c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&details));
  }
  return g_variant_builder_end(&list);
}

// Whether the desktop gave `id` a key, by the bound shortcuts' list.
bool has_trigger(GVariant* results, const std::string& id) {
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts == nullptr) return false;
  bool found = false;
  GVariantIter entries;
  g_variant_iter_init(&entries, shortcuts);
  const gchar* entry_id = nullptr;
  GVariant* details = nullptr;
  while (!found && g_variant_iter_next(&entries, "(&s@a{sv})", &entry_id, &details)) {
    const gchar* trigger = nullptr;
    found = id == entry_id && g_variant_lookup(details, "trigger_description", "&s", &trigger) && *trigger != '\0';
    g_variant_unref(details);
  }
  g_variant_unref(shortcuts);
  return found;
}

}  // namespace

std::string portal_trigger(const Accelerator& accelerator) {
  const char* name = XKeysymToString(keysym_of(accelerator));
  if (name == nullptr) return "";
  std::string trigger;
  if (accelerator.has(Modifier::Ctrl)) trigger += "CTRL+";
  if (accelerator.has(Modifier::Alt)) trigger += "ALT+";
  if (accelerator.has(Modifier::Shift)) trigger += "SHIFT+";
  if (accelerator.has(Modifier::Cmd)) trigger += "LOGO+";
  return trigger + name;
}

bool PortalGlobalShortcuts::offered(const std::string& current_desktop) {
  return desktop_portal_implements(current_desktop, "org.freedesktop.impl.portal.GlobalShortcuts");
}

std::expected<std::unique_ptr<PortalGlobalShortcuts>, std::string> PortalGlobalShortcuts::open() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error_message(error));
  auto owner = portal_owner(bus.get());
  if (!owner) return std::unexpected(owner.error());
  if (portal_interface_version(bus.get(), global_shortcuts) == 0)
    return std::unexpected("the desktop's portal offers no global shortcuts");
  return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(std::move(bus), std::move(*owner)));
}

PortalGlobalShortcuts::PortalGlobalShortcuts(GObjectPtr<GDBusConnection> bus, std::string portal_owner)
    : bus_(std::move(bus)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // Signals are dispatched in the context that was the thread's default at subscription.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), portal_owner.c_str(), global_shortcuts, nullptr,
                                                     "/org/freedesktop/portal/desktop", nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  g_main_context_pop_thread_default(context_);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  {
    std::lock_guard lock(mutex_);
    if (!session_.empty()) close_portal_session(bus_.get(), session_);
  }
  g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void PortalGlobalShortcuts::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                      GVariant* parameters, gpointer data) {
  auto& self = *static_cast<PortalGlobalShortcuts*>(data);
  const std::string_view name(signal);
  if (name != "Activated" && name != "Deactivated") return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  std::shared_ptr<const ShortcutHandler> handler;
  Accelerator accelerator;
  {
    std::lock_guard lock(self.mutex_);
    const auto bound = self.bound_.find(id);
    if (session != self.session_ || bound == self.bound_.end()) return;
    accelerator = bound->second;
    handler = self.handlers_.at(id);
  }
  (*handler)(accelerator, name == "Activated" ? ShortcutState::Pressed : ShortcutState::Released);
}

std::expected<void, std::string> PortalGlobalShortcuts::bind(const std::map<std::string, Accelerator>& wanted,
                                                             const std::string& must_bind) {
  {
    // The token is the one Plasma files the shortcuts under, so the old session goes first.
    std::lock_guard lock(mutex_);
    if (!session_.empty()) close_portal_session(bus_.get(), session_);
    session_.clear();
  }
  if (wanted.empty()) return {};
  GVariant* shortcuts = g_variant_ref_sink(shortcut_list(wanted));
  GVariantPtr owned(shortcuts);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token));
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts);
  auto created = call_portal_request(bus_.get(), global_shortcuts, "CreateSession", nullptr,
                                     g_variant_builder_end(&options), answer_wait);
  if (!created) return std::unexpected("the desktop's portal made no shortcut session: " + created.error().message);
  const gchar* handle = nullptr;
  if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle))
    return std::unexpected("the desktop's portal made a shortcut session without a handle");
  const std::string session = handle;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  auto bound =
      call_portal_request(bus_.get(), global_shortcuts, "BindShortcuts",
                          g_variant_new("(o@a(sa{sv})s)", session.c_str(), shortcuts, ""), nullptr, answer_wait);
  if (!bound) {
    if (bound.error().kind == PortalFailure::Kind::cancelled)
      return std::unexpected("the desktop was not allowed to give the program " +
                             (must_bind.empty() ? std::string("its shortcuts") : wanted.at(must_bind).to_string()));
    return std::unexpected("the desktop's portal bound no shortcuts: " + bound.error().message);
  }
  if (!must_bind.empty() && !has_trigger(bound->get(), must_bind))
    return std::unexpected(wanted.at(must_bind).to_string() + " is already taken by another application");
  return {};
}

std::map<std::string, Accelerator> PortalGlobalShortcuts::bound() {
  std::lock_guard lock(mutex_);
  return bound_;
}

std::expected<void, std::string> PortalGlobalShortcuts::register_shortcut(const Accelerator& accelerator,
                                                                          ShortcutHandler handler) {
  std::lock_guard change(change_);
  const auto id = accelerator.to_string();
  auto wanted = bound();
  if (wanted.contains(id)) return std::unexpected(id + " is already registered");
  if (portal_trigger(accelerator).empty())
    return std::unexpected("no key of this keyboard produces '" + accelerator.key + "'");
  wanted.emplace(id, accelerator);
  if (auto made = bind(wanted, id); !made) {
    // The old set again, so that a refused shortcut costs none of the others.
    if (auto again = bind(bound(), ""); !again)
      spdlog::warn("the shortcuts could not be bound again: {}", again.error());
    return made;
  }
  spdlog::info("the desktop bound the shortcut {}", id);
  std::lock_guard lock(mutex_);
  bound_ = std::move(wanted);
  handlers_[id] = std::make_shared<const ShortcutHandler>(std::move(handler));
  return {};
}

std::expected<void, std::string> PortalGlobalShortcuts::unregister(const Accelerator& accelerator) {
  std::lock_guard change(change_);
  const auto id = accelerator.to_string();
  auto wanted = bound();
  if (wanted.erase(id) == 0) return std::unexpected(id + " is not registered");
  // The old session is gone whatever the new one does, and with it the key.
  auto made = bind(wanted, "");
  std::lock_guard lock(mutex_);
  bound_ = std::move(wanted);
  handlers_.erase(id);
  return made;
}

bool PortalGlobalShortcuts::is_registered(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  return bound_.contains(accelerator.to_string());
}

std::expected<void, std::string> PortalGlobalShortcuts::unregister_all() {
  std::lock_guard change(change_);
  auto closed = bind({}, "");
  std::lock_guard lock(mutex_);
  bound_.clear();
  handlers_.clear();
  return closed;
}

}  // namespace quillmere
