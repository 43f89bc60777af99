#pragma once
// Ends connections whose request head has not arrived in time, so that clients that send slowly
// cannot hold the service's workers. The clock starts when a worker takes the connection up (the
// TLS handshake) and stops once the head has been read; each connection carries one request, so
// every head has a clock of its own.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>

namespace quillmere::backend {

class HeadDeadline {
 public:
  explicit HeadDeadline(std::chrono::milliseconds limit);
  ~HeadDeadline();
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;

  // Times the connections of `server` and gives it `workers` threads to serve them. `server`
  // must not outlive this.
  void guard(httplib::SSLServer& server, std::size_t workers);

  // The worker's side, each on the thread that serves the connection.
  void handshake_started(int socket);
  void head_received();
  void connection_ended();

 private:
  struct Clock {
    int socket;  // a duplicate, so it cannot be confused with a later connection; -1 once stopped
    std::chrono::steady_clock::time_point deadline;
  };

  void watch(std::stop_token stop);

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::thread::id, Clock> clocks_;
  bool started_ = false;  // a clock started since the watchdog last looked
  std::jthread watchdog_;
};

}  // namespace quillmere::backend
