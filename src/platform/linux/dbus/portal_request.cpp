/*
 * Wraps the desktop portal's D-Bus calls. call_portal_request derives the Request object path from
 * the caller's unique name and a fresh token, and finds (or starts) the portal's current owner
 * through portal_owner. It then subscribes to the Response signal from that owner on that path,
 * makes the call with the token added to its options, and runs a thread context until an answer
 * arrives or the timeout passes. The response code becomes either the results dictionary or a
 * PortalFailure. desktop_portal_implements reads the installed .portal files under XDG_DATA_DIRS
 * to decide whether a backend for the running desktop offers an interface.
 */
#include "platform/linux/dbus/portal_request.hpp"

#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/linux/dbus/bus_calls.hpp"
#include "platform/linux/wayland/session_environment.hpp"

namespace quillmere {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// The Request path the portal will use: the caller's unique name without ':' and with '.' as
// '_', then the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // Example: the unique name ":1.42" becomes "1_42", so token "t" gives
  // "/org/freedesktop/portal/desktop/request/1_42/t". The signal subscription matches only this
  // exact path.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (auto& c : sender)
    if (c == '.') c = '_';
  return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// Filled only by on_response: code stays empty until the signal arrives, which is the condition
// the wait loop polls.
struct Response {
  std::optional<guint32> code;
  GVariantPtr results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& response = *static_cast<Response*>(data);
  // The "(u@a{sv})" format requires the signal body to have exactly that type. The default value
  // is overwritten by g_variant_get.
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  response.code = code;
  // The @ form hands over a new reference, which results now owns. A second signal would release
  // the first dictionary.
  response.results.reset(results);
}

// The options dictionary: `options`' entries and the handle token.
GVariant* options_with_token(GVariant* options, const std::string& token) {
  // The caller's entries are copied first and handle_token is added last. The result is a floating
  // a{sv} that append_argument's builder takes over.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  if (options != nullptr) {
    GVariantIter entries;
    g_variant_iter_init(&entries, options);
    while (GVariant* entry = g_variant_iter_next_value(&entries)) {
      // The builder takes its own reference to the non-floating entry, so the reference from
      // g_variant_iter_next_value is dropped right after.
      g_variant_builder_add_value(&builder, entry);
      g_variant_unref(entry);
    }
  }
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&builder);
}

// `arguments` (a tuple, may be null) with `last` appended.
GVariant* append_argument(GVariant* arguments, GVariant* last) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
  if (arguments != nullptr) {
    const auto count = g_variant_n_children(arguments);
    // Each child is copied in order, so the options dictionary always follows every given argument
    // as the last tuple member.
    for (gsize i = 0; i < count; ++i) g_variant_builder_add_value(&builder, g_variant_get_child_value(arguments, i));
  }
  g_variant_builder_add_value(&builder, last);
  return g_variant_builder_end(&builder);
}

}  // namespace

std::expected<std::string, std::string> portal_owner(GDBusConnection* bus) {
  // Standard bus activation: the portal is started if nothing owns its name yet, and the call
  // waits up to 25 s. Its unique name is then looked up, because only that connection may send the
  // portal's signals.
  auto started = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "StartServiceByName", g_variant_new("(su)", portal_name, 0u), std::chrono::seconds(25));
  if (!started) return std::unexpected(started.error());
  return name_owner(bus, portal_name);
}

unsigned portal_interface_version(GDBusConnection* bus, const char* interface) {
  // Reads the interface's "version" property through the standard Properties interface. The reply
  // is a tuple holding one variant.
  auto reply = call_portal(bus, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"));
  if (!reply) return 0;
  GVariant* boxed = nullptr;
  g_variant_get(reply->get(), "(v)", &boxed);
  GVariantPtr value(boxed);
  // A value that is not a uint32 yields 0, the same as a failed call.
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get()) : 0;
}

std::expected<GVariantPtr, std::string> call_portal(GDBusConnection* bus, const char* interface, const char* method,
                                                    GVariant* arguments) {
  return call_bus(bus, portal_name, portal_path, interface, method, arguments);
}

std::expected<GVariantPtr, PortalFailure> call_portal_request(GDBusConnection* bus, const char* interface,
                                                              const char* method, GVariant* arguments,
                                                              GVariant* options, std::chrono::seconds timeout) {
  // Sinking takes over floating references, so arguments built inline with g_variant_new are
  // released on every return path, including the early ones below.
  GVariantPtr owned_arguments(arguments != nullptr ? g_variant_ref_sink(arguments) : nullptr);
  GVariantPtr owned_options(options != nullptr ? g_variant_ref_sink(options) : nullptr);
  const auto token = fresh_token();
  const auto path = request_path(bus, token);
  // The owner must be known before subscribing, because it is the sender filter. Without it, any
  // bus client could forge a Response.
  auto owner = portal_owner(bus);
  if (!owner) return std::unexpected(PortalFailure{PortalFailure::Kind::unreachable, owner.error()});
  const auto& answerer = *owner;

  ThreadContext context;
  // Only the portal's own connection may answer: anyone on the bus can send a signal.
  Response response;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, answerer.c_str(), "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
  // The reply carries only the Request handle and is not used. The results arrive solely through
  // the Response signal subscribed above, which is why the subscription comes first.
  auto called = call_portal(bus, interface, method,
                            append_argument(owned_arguments.get(), options_with_token(owned_options.get(), token)));
  // Waits only when the call went through. The timeout bounds a user who never answers the
  // desktop's dialog.
  if (called) context.run_until([&] { return response.code.has_value(); }, timeout);
  // Unsubscribing before every return ensures on_response never writes into the stack-allocated
  // Response after this function ends.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (!called) return std::unexpected(PortalFailure{PortalFailure::Kind::unreachable, called.error()});

  // Example: a 60 s timeout with no answer gives "<method> got no answer within 60 s".
  if (!response.code) {
    return std::unexpected(PortalFailure{PortalFailure::Kind::failed, std::string(method) + " got no answer within " +
                                                                          std::to_string(timeout.count()) + " s"});
  }
  // Portal response codes: 0 is success, 1 is cancelled by the user, and anything else is another
  // failure.
  if (*response.code == 1) return std::unexpected(PortalFailure{PortalFailure::Kind::cancelled, "declined"});
  if (*response.code != 0) {
    return std::unexpected(PortalFailure{PortalFailure::Kind::failed, std::string(method) + " failed (response " +
                                                                          std::to_string(*response.code) + ")"});
  }
  return std::move(response.results);
}

// Best effort: any error is ignored and the call is capped at 5 s. `session` is the session's
// object path on the portal.
void close_portal_session(GDBusConnection* bus, const std::string& session) {
  (void)call_bus(bus, portal_name, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                 std::chrono::seconds(5));
}

bool desktop_portal_implements(const std::string& current_desktop, const std::string& impl_interface) {
  std::vector<std::filesystem::path> folders;
  // An unset or empty XDG_DATA_DIRS falls back to the XDG default. Empty list entries (as in
  // "/usr/share:") are skipped below.
  std::istringstream dirs(g_getenv("XDG_DATA_DIRS") != nullptr && *g_getenv("XDG_DATA_DIRS") != '\0'
                              ? g_getenv("XDG_DATA_DIRS")
                              : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty()) folders.emplace_back(std::filesystem::path(dir) / "xdg-desktop-portal" / "portals");
  for (const auto& folder : folders) {
    std::error_code ignored;
    // The error_code overload makes a missing folder yield no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      if (entry.path().extension() != ".portal") continue;
      GKeyFile* file = g_key_file_new();
      if (g_key_file_load_from_file(file, entry.path().c_str(), G_KEY_FILE_NONE, nullptr)) {
        // UseIn is a semicolon-separated list of desktop names. Each one is compared through
        // names_desktop against the running desktop.
        GCharPtr use_in(g_key_file_get_string(file, "portal", "UseIn", nullptr));
        gsize count = 0;
        gchar** interfaces = g_key_file_get_string_list(file, "portal", "Interfaces", &count, nullptr);
        bool offers = false;
        // The interface must appear in the Interfaces list as an exact string.
        for (gsize i = 0; i < count; ++i) offers = offers || impl_interface == interfaces[i];
        g_strfreev(interfaces);
        bool used = false;
        if (use_in) {
          std::istringstream names(use_in.get());
          for (std::string name; std::getline(names, name, ';');)
            used = used || (!name.empty() && names_desktop(current_desktop, name));
        }
        g_key_file_free(file);
        // Both conditions must hold within the same file. Files that fail to load are skipped.
        if (offers && used) return true;
        continue;
      }
      g_key_file_free(file);
    }
  }
  return false;
}

}  // namespace quillmere
