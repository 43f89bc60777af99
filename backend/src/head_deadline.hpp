#pragma once
// Ends connections whose request has not arrived in time, so that clients that send slowly
// cannot hold the service's workers: the head within `head` of the TLS handshake's start, and a
// body by then plus its declared length at `min_body_rate`. It also keeps one address from taking
// more than its share of the workers, and bounds the connections waiting for one: those over are
// closed before their handshake. Each connection carries one request, so every request has a
// clock of its own.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillmere::backend {

struct ConnectionLimits {
  std::size_t workers = 64;
  std::size_t waiting = 64;      // taken from the listening socket, waiting for a worker
  std::size_t per_address = 16;  // served at once for one peer address
  std::chrono::milliseconds head = std::chrono::seconds(10);
  std::uint64_t min_body_rate = 64 * 1024;  // bytes a second, after the head's time
};

class HeadDeadline {
 public:
  // `exempt`: addresses over whose connections the limits of an address do not hold (a proxy's).
  HeadDeadline(ConnectionLimits limits, std::function<bool(const std::string&)> exempt);
  ~HeadDeadline();
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;

  // Times the connections of `server` and gives it its workers; refuses, before they are read,
  // bodies that body_refusal refuses. `server` must not outlive this.
  void guard(httplib::SSLServer& server, std::uint64_t max_body_bytes);

  // The worker's side, each on the thread that serves the connection.
  void handshake_started(int socket);
  void head_received(const httplib::Request& req);
  void connection_ended();
  // From a handler of requests with a body: the body is in, the clock stops.
  static void body_received();

  // Connections refused for their address or for want of room, since the start.
  std::size_t refused() const;

  // The accepting thread's side, for a connection that finds no room to wait.
  static void refuse_on_this_thread(bool refuse);

 private:
  struct Clock {
    int socket;  // a duplicate, so it cannot be confused with a later connection; -1 once stopped
    std::chrono::steady_clock::time_point deadline;
    std::string address;
    bool reading_body = false;
  };

  void watch(std::stop_token stop);
  void note_refusal(const std::string& why);
  void stop_clock();

  ConnectionLimits limits_;
  std::function<bool(const std::string&)> exempt_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::thread::id, Clock> clocks_;
  std::map<std::string, std::size_t> per_address_;
  std::size_t refused_ = 0;
  std::chrono::steady_clock::time_point last_refusal_line_{};
  bool started_ = false;  // a clock started or moved since the watchdog last looked
  std::jthread watchdog_;
};

}  // namespace quillmere::backend
