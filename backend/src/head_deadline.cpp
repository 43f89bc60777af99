#include "head_deadline.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

namespace quillmere::backend {

namespace {

void on_tls_event(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  auto* deadline = static_cast<HeadDeadline*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (deadline) deadline->handshake_started(SSL_get_fd(ssl));
}

// httplib's pool, telling the deadline when a worker is done with a connection.
class Workers final : public httplib::TaskQueue {
 public:
  Workers(std::size_t count, HeadDeadline& deadline) : pool_(count), deadline_(deadline) {}

  void enqueue(std::function<void()> serve) override {
    pool_.enqueue([this, serve = std::move(serve)] {
      serve();
      deadline_.connection_ended();
    });
  }

  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  HeadDeadline& deadline_;
};

}  // namespace

HeadDeadline::HeadDeadline(std::chrono::milliseconds limit)
    : limit_(limit), watchdog_([this](std::stop_token stop) { watch(stop); }) {}

HeadDeadline::~HeadDeadline() {
  watchdog_.request_stop();
  watchdog_.join();
  for (auto& [thread, clock] : clocks_) {
    if (clock.socket >= 0) close(clock.socket);
  }
}

void HeadDeadline::guard(httplib::SSLServer& server, std::size_t workers) {
  SSL_CTX_set_app_data(server.ssl_context(), this);
  SSL_CTX_set_info_callback(server.ssl_context(), on_tls_event);
  server.set_keep_alive_max_count(1);
  server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    head_received();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.new_task_queue = [this, workers] { return new Workers(workers, *this); };
}

void HeadDeadline::handshake_started(int socket) {
  std::lock_guard lock(mutex_);
  // A renegotiation later on the same connection must not start the clock again.
  if (clocks_.contains(std::this_thread::get_id())) return;
  clocks_.emplace(std::this_thread::get_id(), Clock{dup(socket), std::chrono::steady_clock::now() + limit_});
  started_ = true;
  changed_.notify_one();
}

void HeadDeadline::head_received() {
  std::lock_guard lock(mutex_);
  auto clock = clocks_.find(std::this_thread::get_id());
  if (clock == clocks_.end() || clock->second.socket < 0) return;
  close(clock->second.socket);
  clock->second.socket = -1;
}

void HeadDeadline::connection_ended() {
  std::lock_guard lock(mutex_);
  auto clock = clocks_.find(std::this_thread::get_id());
  if (clock == clocks_.end()) return;
  if (clock->second.socket >= 0) close(clock->second.socket);
  clocks_.erase(clock);
}

void HeadDeadline::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    for (auto& [thread, clock] : clocks_) {
      if (clock.socket < 0) continue;
      if (clock.deadline <= now) {
        // Wakes the worker's read, which then gives the connection up.
        shutdown(clock.socket, SHUT_RDWR);
        close(clock.socket);
        clock.socket = -1;
        spdlog::info("closed a connection that sent no request head within {} ms", limit_.count());
      } else {
        next = std::min(next, clock.deadline);
      }
    }
    changed_.wait_until(lock, stop, next, [this] { return std::exchange(started_, false); });
  }
}

}  // namespace quillmere::backend
