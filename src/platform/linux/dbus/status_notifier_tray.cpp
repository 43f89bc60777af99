/*
 * Publishes a tray icon over D-Bus using the StatusNotifierItem and dbusmenu protocols. build
 * validates the options, owns a name unique to the process, and exports the item and menu objects.
 * Their vtables read a Shared state under its mutex. build then watches for the
 * StatusNotifierWatcher and registers the item with every instance that appears. The setters work
 * only after a successful build: each updates Shared and emits the matching change signal. Every
 * registration holds its own shared_ptr copy of Shared, so callbacks GLib runs after the tray's
 * destruction still find live state. The destructor cancels pending calls, unregisters the objects
 * and releases the name.
 */
#include "platform/linux/dbus/status_notifier_tray.hpp"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "platform/linux/dbus/dbus_menu_model.hpp"
#include "platform/linux/dbus/status_notifier_xml.hpp"
#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

std::expected<void, std::string> not_built() { return std::unexpected("the tray has not been built"); }

// IconPixmap wants ARGB32 in network byte order.
std::vector<std::uint8_t> to_argb(const RgbaImage& image) {
  // Example: RGBA bytes (10,20,30,255) become (255,10,20,30). Only whole pixels are converted;
  // callers check the size first.
  std::vector<std::uint8_t> argb(image.pixels.size());
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    argb[i] = image.pixels[i + 3];
    argb[i + 1] = image.pixels[i];
    argb[i + 2] = image.pixels[i + 1];
    argb[i + 3] = image.pixels[i + 2];
  }
  return argb;
}

GDBusNodeInfo* parsed_interfaces(const char* xml) {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &error);
  // g_error aborts the program, so a description that fails to parse stops the program at the
  // first use.
  if (info == nullptr) g_error("tray interface description: %s", error->message);
  return info;
}

GDBusInterfaceInfo* item_info() {
  // Parsed once and never freed. interfaces[0] is the first interface in the description.
  static GDBusNodeInfo* node = parsed_interfaces(status_notifier_item_xml);
  return node->interfaces[0];
}

GDBusInterfaceInfo* menu_info() {
  static GDBusNodeInfo* node = parsed_interfaces(dbus_menu_xml);
  return node->interfaces[0];
}

std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> strings;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) strings.emplace_back(s);
  return strings;
}

std::vector<std::int32_t> ints_of(GVariant* array) {
  std::vector<std::int32_t> ints;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  std::int32_t i = 0;
  while (g_variant_iter_next(&iter, "i", &i)) ints.push_back(i);
  return ints;
}

}  // namespace

// State shared by the tray object and the bus callbacks. Setters and callbacks can run on
// different threads, so access goes through the mutex.
struct StatusNotifierTray::Shared {
  Shared(std::string title_, TrayIconTheme theme_) : title(std::move(title_)), theme(std::move(theme_)) {}

  ~Shared() {
    // The connection reference moved in by build is owned here and dropped with the last copy of
    // Shared.
    if (connection != nullptr) g_object_unref(connection);
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* body) const {
    GError* error = nullptr;
    // A null destination broadcasts the signal. A failed emit is only logged, so a setter still
    // succeeds when no host listens.
    if (!g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, body, &error)) {
      spdlog::debug("tray: {} not sent: {}", signal, take_error_message(error));
    }
  }

  GVariant* icon_pixmap() const {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // With no pixels (a 0x0 icon), the array stays empty instead of describing a zero-size pixmap.
    if (!argb.empty()) {
      g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<std::int32_t>(icon_width),
                            static_cast<std::int32_t>(icon_height),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&pixmaps);
  }

  GVariant* item_property(const char* name) const {
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(id.c_str());
    if (p == "Title") return g_variant_new_string(title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return icon_pixmap();
    // The name is offered only for a template icon. Otherwise it is an empty string, and hosts
    // fall back to IconPixmap.
    if (p == "IconName") return g_variant_new_string(icon_is_template ? theme.icon_name.c_str() : "");
    if (p == "IconThemePath") return g_variant_new_string(theme.theme_path.c_str());
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(item_is_menu);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    // Any other property the interface declares gets an empty string.
    return g_variant_new_string("");  // the overlay and attention names and the movie
  }

  // Guards every field here. It is mutable so that const members and property callbacks can lock
  // it.
  mutable std::mutex mutex;
  const std::string title;
  const TrayIconTheme theme;
  std::string id;
  bool icon_is_template = false;
  std::vector<std::uint8_t> argb;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::string tooltip;
  bool item_is_menu = true;
  DbusMenuModel menu;
  std::function<void(const std::string&)> on_menu_event;

  // Set once by build(), before any bus callback can run.
  GDBusConnection* connection = nullptr;
  std::string bus_name;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watcher_watch = 0;
  // One cancellable per Shared. The destructor cancels it so that outstanding watcher
  // registrations end as cancelled.
  GCancellable* cancellable = g_cancellable_new();
};

namespace {

using Shared = StatusNotifierTray::Shared;

// Bus callbacks hold the shared state through a heap copy of the pointer, freed by GLib.
gpointer hold(const std::shared_ptr<Shared>& shared) { return new std::shared_ptr<Shared>(shared); }
// Passed to GLib as the destroy notify. Dropping the last copy destroys Shared.
void release(gpointer held) { delete static_cast<std::shared_ptr<Shared>*>(held); }
// Valid while the registration that owns `data` is still alive.
Shared& held(gpointer data) { return **static_cast<std::shared_ptr<Shared>*>(data); }

GVariant* get_item_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer data) {
  Shared& shared = held(data);
  // Locked because setters on other threads change the fields that item_property reads.
  std::lock_guard lock(shared.mutex);
  return shared.item_property(name);
}

// Clicks on the icon itself do nothing: the panel opens the menu.
void call_item_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
  // Answers every method call on the item with an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
  std::string_view p = name;
  // Version 3 of the dbusmenu protocol. The remaining declared property is a string list, answered
  // empty.
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);
}

void unknown_item(GDBusMethodInvocation* invocation) {
  // Unknown menu ids are reported as invalid arguments.
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                "no such menu item");
}

void call_menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer data) {
  Shared& shared = held(data);
  std::string_view m = method;
  // A unique_lock, so that the Event branches can unlock before calling the handler.
  std::unique_lock lock(shared.mutex);
  if (m == "GetLayout") {
    std::int32_t parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(args, "(ii@as)", &parent, &depth, &names);
    const GVariantPtr held_names(names);
    // layout returns null for an unknown parent id, which becomes the error reply.
    GVariant* reply = shared.menu.layout(parent, depth, strings_of(names));
    reply != nullptr ? g_dbus_method_invocation_return_value(invocation, reply) : unknown_item(invocation);
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(args, "(@ai@as)", &ids, &names);
    const GVariantPtr held_ids(ids), held_names(names);
    g_dbus_method_invocation_return_value(invocation, shared.menu.group_properties(ints_of(ids), strings_of(names)));
  } else if (m == "GetProperty") {
    std::int32_t item = 0;
    const char* name = nullptr;
    g_variant_get(args, "(i&s)", &item, &name);
    GVariant* reply = shared.menu.property(item, name);
    reply != nullptr ? g_dbus_method_invocation_return_value(invocation, reply) : unknown_item(invocation);
  } else if (m == "Event" || m == "EventGroup") {
    std::vector<std::string> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    bool any_known = false;
    // Unknown ids go into the error list. Events on known items other than "clicked" are accepted
    // but ignored. A click counts only when clickable_item yields an id.
    auto take = [&](std::int32_t item, std::string_view event) {
      if (!shared.menu.contains(item)) {
        g_variant_builder_add(&errors, "i", item);
        return;
      }
      any_known = true;
      if (event != "clicked") return;
      if (auto id = shared.menu.clickable_item(item)) clicked.push_back(*id);
    };
    if (m == "Event") {
      std::int32_t item = 0;
      const char* event = nullptr;
      // Null pointers skip the event's variant data and timestamp.
      g_variant_get(args, "(i&svu)", &item, &event, nullptr, nullptr);
      take(item, event);
      // Event's reply carries no error list, so the builder is only cleared to free it. A single
      // Event on an unknown id fails the whole call.
      g_variant_builder_clear(&errors);
      any_known ? g_dbus_method_invocation_return_value(invocation, nullptr) : unknown_item(invocation);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(args, "(a(isvu))", &events);
      std::int32_t item = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &item, &event, nullptr, nullptr)) take(item, event);
      g_variant_iter_free(events);
      // EventGroup succeeds and lists the unknown ids. Passing &errors ends the builder into the
      // reply.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    }
    // The handler is copied while still locked, then called without the lock.
    auto handler = shared.on_menu_event;
    lock.unlock();
    // Outside the lock: the handler may well change the menu.
    if (handler) {
      // One call per clicked id, in the order the events arrived.
      for (const auto& id : clicked) handler(id);
    }
  } else if (m == "AboutToShow") {
    std::int32_t item = 0;
    g_variant_get(args, "(i)", &item);
    // FALSE tells the host that no layout update is needed before showing.
    shared.menu.contains(item) ? g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE))
                               : unknown_item(invocation);
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(args, "(@ai)", &ids);
    const GVariantPtr held_ids(ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (auto item : ints_of(ids)) {
      if (!shared.menu.contains(item)) g_variant_builder_add(&errors, "i", item);
    }
    // The first array (items needing an update) is left empty; the second lists the ids that are
    // not in the menu.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, &errors));
  } else {
    // Nothing in Shared is needed to reject an unknown method.
    lock.unlock();
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

const GDBusInterfaceVTable item_vtable{call_item_method, get_item_property, nullptr, {}};
const GDBusInterfaceVTable menu_vtable{call_menu_method, get_menu_property, nullptr, {}};

void registered_with_watcher(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // The reply itself carries nothing, so it is freed at once.
  if (GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)}) {
    spdlog::debug("tray: registered with the status notifier watcher");
  } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    spdlog::warn("tray: the status notifier watcher refused the item: {}", take_error_message(error));
  }
  g_clear_error(&error);
}

// Every new watcher (a panel that starts or restarts) has to hear about the item again.
void watcher_appeared(GDBusConnection* connection, const char*, const char* owner, gpointer data) {
  Shared& shared = held(data);
  // The well-known name is sent straight to the watcher's owner. The reply is handled
  // asynchronously with the shared cancellable and the default timeout.
  g_dbus_connection_call(connection, owner, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", shared.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         shared.cancellable, registered_with_watcher, nullptr);
}

std::expected<void, std::string> own_name(GDBusConnection* connection, const std::string& name) {
  // D-Bus RequestName constants: flag 4 refuses queueing, and reply 1 means primary owner.
  constexpr std::uint32_t do_not_queue = 4;
  constexpr std::uint32_t primary_owner = 1;
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), do_not_queue),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return std::unexpected("Failed to own " + name + ": " + take_error_message(error));
  std::uint32_t answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  // Any other reply counts as taken, including "already the owner" and "exists".
  if (answer != primary_owner) return std::unexpected("Failed to own " + name + ": it is taken");
  return {};
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(std::string title, TrayIconTheme theme)
    : shared_(std::make_shared<Shared>(std::move(title), std::move(theme))) {}

StatusNotifierTray::~StatusNotifierTray() {
  Shared& s = *shared_;
  // Cancel comes first, so an in-flight registration completes as cancelled. Shared may outlive
  // the tray while GLib still holds copies.
  g_cancellable_cancel(s.cancellable);
  if (s.connection != nullptr) {
    g_bus_unwatch_name(s.watcher_watch);
    g_dbus_connection_unregister_object(s.connection, s.item_registration);
    g_dbus_connection_unregister_object(s.connection, s.menu_registration);
    // Asynchronous, with no callback, so the destructor does not wait on the bus.
    g_dbus_connection_call(s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", s.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }
  g_object_unref(s.cancellable);
}

std::expected<void, std::string> StatusNotifierTray::build(TrayOptions options) {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    // A non-null connection marks a built tray. It makes a second build fail and lets the setters
    // proceed.
    if (s.connection != nullptr) return std::unexpected("the tray has already been built");
    // Example: a 16x16 icon needs exactly 1024 bytes. The product is computed in std::size_t.
    if (options.icon.pixels.size() != std::size_t{options.icon.width} * options.icon.height * 4) {
      return std::unexpected("the tray icon's pixels do not match its size");
    }
    s.id = options.id;
    s.argb = to_argb(options.icon);
    s.icon_width = options.icon.width;
    s.icon_height = options.icon.height;
    s.icon_is_template = options.icon_is_template;
    s.item_is_menu = options.menu_on_left_click;
    // No change signal is sent here, because nothing has been exported yet.
    s.menu.replace(std::move(options.menu));
    s.on_menu_event = std::move(options.on_menu_event);
  }

  GError* error = nullptr;
  GObjectPtr<GDBusConnection> owned_connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!owned_connection) return std::unexpected("Failed to reach the session bus: " + take_error_message(error));
  GDBusConnection* connection = owned_connection.get();
  static std::atomic<int> trays{0};
  // Example: pid 1234 and the second tray built in the process give
  // "org.kde.StatusNotifierItem-1234-2". The counter keeps several trays in one process from
  // colliding.
  auto name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++trays);
  if (auto owned = own_name(connection, name); !owned) return owned;
  guint item = g_dbus_connection_register_object(connection, item_path, item_info(), &item_vtable, hold(shared_),
                                                 release, &error);
  // The menu is exported only if the item was. `error` holds whichever registration failed.
  guint menu = item == 0 ? 0
                         : g_dbus_connection_register_object(connection, menu_path, menu_info(), &menu_vtable,
                                                             hold(shared_), release, &error);
  if (menu == 0) {
    auto message = "Failed to export the tray: " + take_error_message(error);
    // The item is unregistered so that it does not stay exported without its menu.
    if (item != 0) g_dbus_connection_unregister_object(connection, item);
    return std::unexpected(message);
  }
  {
    std::lock_guard lock(s.mutex);
    // Ownership of the connection reference moves into Shared, which unrefs it on destruction.
    s.connection = owned_connection.release();
    s.bus_name = name;
    s.item_registration = item;
    s.menu_registration = menu;
  }
  // The watch starts only after bus_name is stored, because watcher_appeared reads it when
  // registering.
  s.watcher_watch = g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   watcher_appeared, nullptr, hold(shared_), release);
  return {};
}

bool StatusNotifierTray::exists(std::string_view id) const {
  std::lock_guard lock(shared_->mutex);
  // True only for a built tray whose id matches.
  return shared_->connection != nullptr && shared_->id == id;
}

std::expected<void, std::string> StatusNotifierTray::set_icon(RgbaImage icon) {
  // Validation and conversion happen before locking, which keeps the critical section short.
  if (icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
    return std::unexpected("the tray icon's pixels do not match its size");
  }
  auto argb = to_argb(icon);
  std::lock_guard lock(shared_->mutex);
  if (shared_->connection == nullptr) return not_built();
  shared_->argb = std::move(argb);
  shared_->icon_width = icon.width;
  shared_->icon_height = icon.height;
  // NewIcon has no body. Hosts re-read the icon properties.
  shared_->emit(item_path, item_interface, "NewIcon", nullptr);
  return {};
}

// A template icon is shown by its symbolic name as well, which hosts recolour.
std::expected<void, std::string> StatusNotifierTray::set_icon_as_template(bool is_template) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->connection == nullptr) return not_built();
  // An unchanged flag sends no signal.
  if (shared_->icon_is_template == is_template) return {};
  shared_->icon_is_template = is_template;
  shared_->emit(item_path, item_interface, "NewIcon", nullptr);
  return {};
}

std::expected<void, std::string> StatusNotifierTray::set_tooltip(std::string tooltip) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->connection == nullptr) return not_built();
  shared_->tooltip = std::move(tooltip);
  shared_->emit(item_path, item_interface, "NewToolTip", nullptr);
  return {};
}

// dbusmenu cannot close a host's open menu directly; an emptied layout makes the hosts drop it.
std::expected<void, std::string> StatusNotifierTray::set_menu(std::optional<TrayMenu> menu) {
  std::lock_guard lock(shared_->mutex);
  Shared& s = *shared_;
  if (s.connection == nullptr) return not_built();
  // replace reports how the menu changed. Property-only changes send the changed properties;
  // structural changes send the new revision with parent 0, the root, so hosts refetch the whole
  // tree.
  switch (s.menu.replace(std::move(menu))) {
    case DbusMenuModel::Change::none: break;
    case DbusMenuModel::Change::properties:
      s.emit(menu_path, menu_interface, "ItemsPropertiesUpdated", s.menu.changed_properties());
      break;
    case DbusMenuModel::Change::layout:
      s.emit(menu_path, menu_interface, "LayoutUpdated", g_variant_new("(ui)", s.menu.revision(), 0));
      break;
  }
  return {};
}

}  // namespace quillmere
