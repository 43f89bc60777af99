#pragma once
// One connection to the compositor, with a thread of its own that dispatches its events: every
// use of the connection's objects runs there as a job, so the objects need no lock and a source
// we offer is served while another thread waits for a paste.

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

namespace quillmere {

struct WaylandGlobal {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class WaylandConnection {
 public:
  // Connects to $WAYLAND_DISPLAY and learns the registry's globals.
  static std::expected<std::shared_ptr<WaylandConnection>, std::string> open();
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Whether the registry offers `interface`.
  bool offers(const std::string& interface) const;
  // Binds `interface` at most at `version`; null when the registry does not offer it. On the
  // connection's thread only.
  void* bind(const wl_interface& interface, std::uint32_t version);

  // Runs `job` on the connection's thread, flushes, and returns its result.
  template <class Job>
  auto call(Job job) -> decltype(job()) {
    using Result = decltype(job());
    std::packaged_task<Result()> task(std::move(job));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  // One round trip to the compositor; on the connection's thread only.
  bool roundtrip();
  // Whether the compositor ended the connection (a protocol error among the reasons).
  bool broken() const;

 private:
  WaylandConnection(wl_display* display, int wake_fd);
  void post(std::function<void()> job);
  void dispatch_until_stopped(std::stop_token stop);
  void dispatch_events(std::stop_token stop);

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  std::vector<WaylandGlobal> globals_;
  const int wake_fd_;
  std::mutex jobs_mutex_;
  std::vector<std::function<void()>> jobs_;
  bool dispatching_ = true;
  std::jthread thread_;
};

}  // namespace quillmere
