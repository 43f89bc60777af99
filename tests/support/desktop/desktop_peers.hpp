#pragma once
// What the tests of the desktop layer share: the test environment's peers, a running default
// GLib main context, and calls on the private session bus.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"

namespace quillmere::test {

// The error of a result, or the empty text when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// Fails when one of the test environment's parts `names` (DBUS, SNI, NOTIFICATIONS, ...) did
// not start, with the reason it gave.
inline testing::AssertionResult environment_has(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto variable = std::string("QM_ENV_") + name + "_ERROR";
    if (const char* reason = std::getenv(variable.c_str())) {
      return testing::AssertionFailure() << name << " is unavailable: " << reason;
    }
  }
  if (std::getenv("QM_ENV_DIR") == nullptr) {
    return testing::AssertionFailure() << "not inside the test environment (run under scripts/test-env)";
  }
  return testing::AssertionSuccess();
}

// The default main context iterated on a thread of its own, as the desktop's main loop does.
class MainLoopThread {
 public:
  MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~MainLoopThread() {
    // Quit from inside the loop, so a quit before the loop got going is not lost.
    g_idle_add(
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

// The JSON lines a peer logged so far; `variable` names its log file.
inline std::vector<nlohmann::json> peer_log(const char* variable) {
  std::vector<nlohmann::json> lines;
  const char* path = std::getenv(variable);
  if (path == nullptr) return lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // A line the peer is still writing does not parse yet; it is read on the next poll.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) lines.push_back(std::move(entry));
  }
  return lines;
}

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

inline GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// A synchronous call on the session bus: its reply, or the error's message.
inline std::expected<Variant, std::string> call(const std::string& destination, const char* path, const char* interface,
                                                const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), destination.c_str(), path, interface, method, args,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  return Variant(reply);
}

// A property's value, unboxed from its variant.
inline std::expected<Variant, std::string> property(const std::string& destination, const char* path,
                                                    const char* interface, const char* name) {
  auto reply =
      call(destination, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!reply) return std::unexpected(reply.error());
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  return Variant(value);
}

inline std::string name_owner(const std::string& name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                    g_variant_new("(s)", name.c_str()));
  if (!reply) return "";
  const char* owner = nullptr;
  g_variant_get(reply->get(), "(&s)", &owner);
  return owner;
}

}  // namespace quillmere::test
