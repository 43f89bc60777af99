#include "platform/linux/dbus/kwin_windows.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/linux/dbus/bus_calls.hpp"
#include "platform/linux/glib/glib_error.hpp"

namespace quillmere {

namespace {

constexpr const char* answer_path = "/app/quillmere/KWinWindows";
constexpr const char* answer_interface = "app.quillmere.KWinWindows";
constexpr const char* answer_xml = R"(<node>
  <interface name="app.quillmere.KWinWindows">
    <method name="Answer"><arg type="s" name="token" direction="in"/><arg type="s" name="value" direction="in"/></method>
  </interface>
</node>)";
constexpr std::chrono::milliseconds answer_wait{1500};

struct Pending {
  std::string kwin;
  std::string token;
  std::optional<std::string> answer;
};

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  const gchar* token = nullptr;
  const gchar* value = nullptr;
  if (g_strcmp0(method, "Answer") != 0 || g_strcmp0(sender, pending.kwin.c_str()) != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "not asked");
    return;
  }
  g_variant_get(parameters, "(&s&s)", &token, &value);
  if (pending.token == token) pending.answer = value;
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The script's call back with `value` (a JavaScript expression).
std::string answer_with(const std::string& service, const std::string& token, const std::string& value) {
  return "callDBus(" + nlohmann::json(service).dump() + ", " + nlohmann::json(answer_path).dump() + ", " +
         nlohmann::json(answer_interface).dump() + ", \"Answer\", " + nlohmann::json(token).dump() + ", " + value +
         ");\n";
}

std::expected<GVariantPtr, std::string> call_kwin(GDBusConnection* bus, const char* path, const char* interface,
                                                  const char* method, GVariant* arguments) {
  return call_bus(bus, "org.kde.KWin", path, interface, method, arguments);
}

}  // namespace

std::unique_ptr<KwinWindows> KwinWindows::open() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return nullptr;
  auto kwin = name_owner(bus.get(), "org.kde.KWin");
  if (!kwin) return nullptr;
  return std::unique_ptr<KwinWindows>(new KwinWindows(std::move(bus), std::move(*kwin)));
}

std::expected<std::string, std::string> KwinWindows::active_app() {
  const auto token = fresh_token();
  const std::string me = g_dbus_connection_get_unique_name(bus_.get());
  return ask(
      "var client = workspace.activeClient;\n" + answer_with(me, token, "client ? String(client.resourceClass) : \"\""),
      token);
}

std::expected<bool, std::string> KwinWindows::activate(std::string_view app) {
  const auto token = fresh_token();
  const std::string me = g_dbus_connection_get_unique_name(bus_.get());
  // The stacking order ends with the topmost window (Plasma 5.27 has only the list of clients).
  const std::string script = "var wanted = " + nlohmann::json(std::string(app)).dump() +
                             ".toLowerCase();\n"
                             "var clients = workspace.stackingOrder || workspace.clientList();\n"
                             "var found = \"\";\n"
                             "for (var i = clients.length - 1; i >= 0 && !found; --i) {\n"
                             "  if (String(clients[i].resourceClass).toLowerCase() === wanted) {\n"
                             "    workspace.activeClient = clients[i];\n"
                             "    found = \"yes\";\n"
                             "  }\n"
                             "}\n" +
                             answer_with(me, token, "found");
  auto answer = ask(script, token);
  if (!answer) return std::unexpected(answer.error());
  return *answer == "yes";
}

std::expected<std::string, std::string> KwinWindows::ask(const std::string& script, const std::string& token) {
  std::lock_guard one_at_a_time(asking_);
  // In the user's runtime directory, which only the user can enter. Answers count only from
  // KWin's own connection, but any client may have KWin run a script of its own: the random
  // token, which only this script holds, tells our question's answer from a forged or late one.
  const auto file = std::filesystem::path(g_get_user_runtime_dir()) / ("quillmere-kwin-" + token + ".js");
  {
    std::ofstream out(file);
    out << script;
    if (!out) return std::unexpected("cannot write the KWin script " + file.string());
  }
  const std::string plugin = "quillmere-" + token;

  ThreadContext context;
  Pending pending{kwin_, token, std::nullopt};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(answer_xml, nullptr);
  const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  GError* error = nullptr;
  const guint registration = g_dbus_connection_register_object(bus_.get(), answer_path, node->interfaces[0], &vtable,
                                                               &pending, nullptr, &error);
  g_dbus_node_info_unref(node);
  std::expected<std::string, std::string> result = std::unexpected(std::string("KWin's script gave no answer"));
  if (registration == 0) {
    result = std::unexpected(take_error_message(error));
  } else if (auto loaded = call_kwin(bus_.get(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                     g_variant_new("(ss)", file.c_str(), plugin.c_str()));
             !loaded) {
    result = std::unexpected("KWin did not load the script: " + loaded.error());
  } else {
    gint32 id = -1;
    g_variant_get(loaded->get(), "(i)", &id);
    const auto script_path = "/" + std::to_string(id);
    if (auto ran = call_kwin(bus_.get(), script_path.c_str(), "org.kde.kwin.Script", "run", nullptr); !ran) {
      result = std::unexpected("KWin did not run the script: " + ran.error());
    } else {
      if (context.run_until([&] { return pending.answer.has_value(); }, answer_wait)) result = *pending.answer;
    }
    (void)call_kwin(bus_.get(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                    g_variant_new("(s)", plugin.c_str()));
  }
  if (registration != 0) g_dbus_connection_unregister_object(bus_.get(), registration);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return result;
}

}  // namespace quillmere
