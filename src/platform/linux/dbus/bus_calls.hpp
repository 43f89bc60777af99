#pragma once
// Blocking calls on the session bus, and a main context of the calling thread's own for the
// answers that come back as signals or calls to this process.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {

// The reply of `method`, or what went wrong.
std::expected<GVariantPtr, std::string> call_bus(GDBusConnection* bus, const char* destination, const char* path,
                                                 const char* interface, const char* method, GVariant* arguments,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The unique name of the connection that holds `name`: only it may send that name's signals
// and answers.
std::expected<std::string, std::string> name_owner(GDBusConnection* bus, const char* name);

// A token no other call uses and no other client of the bus can guess: 128 random bits.
std::string fresh_token();

// The calling thread's own main context while it lives: signals subscribed and objects
// registered meanwhile are dispatched in it, whatever other loops run.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  // Dispatches until `done` or the time is up; whether `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  GMainContext* context_;
};

}  // namespace quillmere
