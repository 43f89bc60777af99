#include "platform/linux/dbus/bus_calls.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/linux/glib/glib_error.hpp"
#include "util/fatal_error.hpp"

namespace quillmere {

std::expected<GVariantPtr, std::string> call_bus(GDBusConnection* bus, const char* destination, const char* path,
                                                 const char* interface, const char* method, GVariant* arguments,
                                                 std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr,
                                                &error));
  if (!reply) return std::unexpected(take_error_message(error));
  return reply;
}

std::expected<std::string, std::string> name_owner(GDBusConnection* bus, const char* name) {
  auto reply = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                        g_variant_new("(s)", name));
  if (!reply) return std::unexpected(reply.error());
  const gchar* owner = nullptr;
  g_variant_get(reply->get(), "(&s)", &owner);
  return std::string(owner);
}

std::string fresh_token() {
  // 128 random bits: a token that could be guessed would let another client of the bus answer a
  // question in our place (a KWin script of its own naming another window to paste into).
  std::array<unsigned char, 16> bits{};
  for (std::size_t got = 0; got < bits.size();) {
    const ssize_t n = ::getrandom(bits.data() + got, bits.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FatalError("no random bytes for a D-Bus token");
    got += static_cast<std::size_t>(n);
  }
  std::string token = "quillmere_";
  for (auto byte : bits) token += fmt::format("{:02x}", byte);
  return token;
}

bool ThreadContext::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, context_);
  while (!done() && !timed_out) g_main_context_iteration(context_, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

}  // namespace quillmere
