#include "head_deadline.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include "body_framing.hpp"
#include "client_address.hpp"

namespace quillmere::backend {

namespace {

thread_local bool refusing = false;
thread_local HeadDeadline* serving = nullptr;  // whose clock this worker's connection has

template <class Clock>
void end_clock(Clock& clock) {
  if (clock.socket >= 0) close(clock.socket);
  clock.socket = -1;
}

void on_tls_event(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  auto* deadline = static_cast<HeadDeadline*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (deadline) deadline->handshake_started(SSL_get_fd(ssl));
}

// httplib's pool, telling the deadline when a worker is done with a connection. A connection that
// finds as many waiting as there may be is served on the accepting thread, which the handshake's
// first step then closes: a moment's work, and the client may try again or elsewhere.
class Workers final : public httplib::TaskQueue {
 public:
  Workers(const ConnectionLimits& limits, HeadDeadline& deadline)
      : pool_(limits.workers), waiting_limit_(limits.waiting), deadline_(deadline) {}

  void enqueue(std::function<void()> serve) override {
    if (waiting_ >= waiting_limit_) {
      HeadDeadline::refuse_on_this_thread(true);
      serve();
      HeadDeadline::refuse_on_this_thread(false);
      return;
    }
    ++waiting_;
    pool_.enqueue([this, serve = std::move(serve)] {
      --waiting_;
      serve();
      deadline_.connection_ended();
    });
  }

  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::size_t waiting_limit_;
  std::atomic<std::size_t> waiting_ = 0;
  HeadDeadline& deadline_;
};

}  // namespace

HeadDeadline::HeadDeadline(ConnectionLimits limits, std::function<bool(const std::string&)> exempt)
    : limits_(limits), exempt_(std::move(exempt)), watchdog_([this](std::stop_token stop) { watch(stop); }) {}

HeadDeadline::~HeadDeadline() {
  watchdog_.request_stop();
  watchdog_.join();
  for (auto& [thread, clock] : clocks_) end_clock(clock);
}

void HeadDeadline::guard(httplib::SSLServer& server, std::uint64_t max_body_bytes) {
  SSL_CTX_set_app_data(server.ssl_context(), this);
  SSL_CTX_set_info_callback(server.ssl_context(), on_tls_event);
  server.set_keep_alive_max_count(1);
  server.set_pre_routing_handler([this, max_body_bytes](const httplib::Request& req, httplib::Response& res) {
    head_received(req);
    auto refusal = body_refusal(req, max_body_bytes);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    res.status = *refusal;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.new_task_queue = [this] { return new Workers(limits_, *this); };
}

void HeadDeadline::refuse_on_this_thread(bool refuse) { refusing = refuse; }

void HeadDeadline::handshake_started(int socket) {
  std::lock_guard lock(mutex_);
  // A renegotiation later on the same connection must not start the clock again.
  if (clocks_.contains(std::this_thread::get_id())) return;
  if (refusing) {
    // The handshake's read then fails at once.
    ::shutdown(socket, SHUT_RDWR);
    return note_refusal("no room to wait for a worker");
  }
  auto address = peer_address(socket);
  auto& count = per_address_[address];
  if (count >= limits_.per_address && !exempt_(address)) {
    ::shutdown(socket, SHUT_RDWR);
    return note_refusal(std::to_string(count) + " connections from " + address + " already");
  }
  ++count;
  clocks_.emplace(std::this_thread::get_id(),
                  Clock{dup(socket), std::chrono::steady_clock::now() + limits_.head, std::move(address)});
  serving = this;
  started_ = true;
  changed_.notify_one();
}

void HeadDeadline::head_received(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  auto clock = clocks_.find(std::this_thread::get_id());
  if (clock == clocks_.end() || clock->second.socket < 0) return;
  auto length = declared_length(req);
  if (length == 0) return end_clock(clock->second);
  clock->second.deadline += std::chrono::milliseconds(length * 1000 / limits_.min_body_rate);
  clock->second.reading_body = true;
  started_ = true;
  changed_.notify_one();
}

void HeadDeadline::body_received() {
  if (serving) serving->stop_clock();
}

void HeadDeadline::stop_clock() {
  std::lock_guard lock(mutex_);
  auto clock = clocks_.find(std::this_thread::get_id());
  if (clock != clocks_.end()) end_clock(clock->second);
}

void HeadDeadline::connection_ended() {
  serving = nullptr;
  std::lock_guard lock(mutex_);
  auto clock = clocks_.find(std::this_thread::get_id());
  if (clock == clocks_.end()) return;
  end_clock(clock->second);
  if (auto count = per_address_.find(clock->second.address); count != per_address_.end() && --count->second == 0) {
    per_address_.erase(count);
  }
  clocks_.erase(clock);
}

std::size_t HeadDeadline::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

// One line every few seconds at most: a flood of refusals must not flood the log too.
void HeadDeadline::note_refusal(const std::string& why) {
  ++refused_;
  auto now = std::chrono::steady_clock::now();
  if (now - last_refusal_line_ < std::chrono::seconds(5)) return;
  last_refusal_line_ = now;
  spdlog::warn("closed a connection before its handshake: {} ({} refused since the start)", why, refused_);
}

void HeadDeadline::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    for (auto& [thread, clock] : clocks_) {
      if (clock.socket < 0) continue;
      if (clock.deadline <= now) {
        // Wakes the worker's read, which then gives the request up; while a body comes, only the
        // reading, so that the refusal can still be sent.
        ::shutdown(clock.socket, clock.reading_body ? SHUT_RD : SHUT_RDWR);
        end_clock(clock);
        spdlog::info("closed a connection whose request {} did not arrive in time",
                     clock.reading_body ? "body" : "head");
      } else {
        next = std::min(next, clock.deadline);
      }
    }
    changed_.wait_until(lock, stop, next, [this] { return std::exchange(started_, false); });
  }
}

}  // namespace quillmere::backend
