/*
 * Keeps one compositor connection and runs its event loop on a thread of its own. open gathers the
 * registry globals with a round trip on the caller's thread and only then starts that thread.
 * Other threads hand work over through post, which queues a job under jobs_mutex_ and writes the
 * eventfd so the blocked poll wakes. Once the loop ends, dispatching_ turns false and any later
 * job runs at once on the thread that posts it.
 */
#include "platform/linux/wayland/wayland_connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

namespace quillmere {

namespace {

// The listener's data is the connection's globals_ vector; each announced global is appended with
// its advertised version.
void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<std::vector<WaylandGlobal>*>(data)->push_back({name, interface, version});
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  std::erase_if(*static_cast<std::vector<WaylandGlobal>*>(data), [name](const auto& g) { return g.name == name; });
}

constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

}  // namespace

std::expected<std::shared_ptr<WaylandConnection>, std::string> WaylandConnection::open() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr)
    return std::unexpected(std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno));
  // Non-blocking, so the loop's read never stalls; one read resets the counter, so several posts
  // in a row wake the loop once.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    wl_display_disconnect(display);
    return std::unexpected(std::string("cannot make an eventfd: ") + std::strerror(errno));
  }
  std::shared_ptr<WaylandConnection> connection(new WaylandConnection(display, wake));
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &registry_listener, &connection->globals_);
  // The round trip runs before the thread starts, so globals_ is complete when open returns and
  // only one thread reads the display.
  if (wl_display_roundtrip(display) < 0) return std::unexpected("the Wayland compositor closed the connection");
  // The thread holds a raw pointer, as a shared_ptr would keep the connection alive forever; the
  // destructor joins the thread before any member goes.
  connection->thread_ =
      std::jthread([raw = connection.get()](std::stop_token stop) { raw->dispatch_until_stopped(stop); });
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display, int wake_fd) : display_(display), wake_fd_(wake_fd) {}

WaylandConnection::~WaylandConnection() {
  if (thread_.joinable()) {
    // A stop request alone does not end a poll that waits forever; the eventfd write wakes it so
    // it sees the stop.
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
  ::close(wake_fd_);
}

bool WaylandConnection::offers(const std::string& interface) const {
  return std::ranges::any_of(globals_, [&](const auto& g) { return g.interface == interface; });
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t version) {
  for (const auto& global : globals_) {
    if (global.interface == interface.name) {
      // The version is the lower of asked and advertised: asking 5 of a global at 7 binds 5, of
      // one at 3 binds 3.
      return wl_registry_bind(registry_, global.name, &interface, std::min(version, global.version));
    }
  }
  return nullptr;
}

bool WaylandConnection::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

bool WaylandConnection::broken() const { return wl_display_get_error(display_) != 0; }

void WaylandConnection::post(std::function<void()> job) {
  {
    std::unique_lock lock(jobs_mutex_);
    // With the thread gone the connection is dead: the job finds that out itself, here.
    if (!dispatching_) {
      lock.unlock();
      job();
      return;
    }
    // Queued under the lock, so either the loop's swap or the final drain in
    // dispatch_until_stopped takes this job.
    jobs_.push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

void WaylandConnection::dispatch_until_stopped(std::stop_token stop) {
  dispatch_events(stop);
  std::vector<std::function<void()>> left;
  {
    std::lock_guard lock(jobs_mutex_);
    // Cleared under the same lock as the swap, so every post lands in left or runs itself, and
    // call never waits forever.
    dispatching_ = false;
    left.swap(jobs_);
  }
  for (auto& job : left) job();
}

void WaylandConnection::dispatch_events(std::stop_token stop) {
  const int display_fd = wl_display_get_fd(display_);
  while (!stop.stop_requested()) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd ready[2] = {{display_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // EINTR is not fatal: revents stay zero, the read is cancelled and the loop prepares again.
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      spdlog::error("wayland: poll failed: {}", std::strerror(errno));
      return;
    }
    if ((ready[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display_) < 0) {
        spdlog::error("wayland: the compositor closed the connection");
        return;
      }
    } else {
      // A prepared read must end in read_events or cancel_read before the next prepare.
      wl_display_cancel_read(display_);
    }
    if ((ready[0].revents & (POLLERR | POLLHUP)) != 0) {
      spdlog::error("wayland: the compositor closed the connection");
      return;
    }
    wl_display_dispatch_pending(display_);
    if ((ready[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(jobs_mutex_);
        // Jobs run outside the lock, so a job may post again without a deadlock.
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      wl_display_flush(display_);
    }
  }
}

}  // namespace quillmere
