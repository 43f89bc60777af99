#include "listeners.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <spdlog/spdlog.h>

namespace quillmere::backend {

namespace {

std::string address(const std::string& host, int port) {
  auto shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

// Why OpenSSL refused the certificate or the key, from its error queue.
std::string tls_reason() {
  auto code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "not a PEM certificate chain and its private key";
}

constexpr int listen_backlog = 128;

bool machine_lacks_the_address(int error) { return error == EADDRNOTAVAIL || error == EAFNOSUPPORT; }

}  // namespace

Listeners::Listeners(std::filesystem::path cert, std::filesystem::path key, Prepare prepare)
    : cert_(std::move(cert)), key_(std::move(key)), prepare_(std::move(prepare)) {}

Listeners::~Listeners() {
  // Without a stop before, one that waits as long as the requests take.
  stop(std::chrono::hours(24));
  for (auto& thread : threads_) thread.join();
}

std::expected<int, std::string> Listeners::bind(const std::vector<std::string>& hosts, int port) {
  port_ = port;
  std::vector<std::pair<std::string, int>> missing;  // address, error
  for (const auto& host : hosts) {
    auto server = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    if (!server->is_valid()) {
      return std::unexpected("cannot use the certificate " + cert_.string() + " with the key " + key_.string() + ": " +
                             tls_reason());
    }
    prepare_(*server);
    // Without httplib's default SO_REUSEPORT: a second service on a port that is taken must
    // fail to start rather than quietly take a share of the connections.
    int listening = -1;
    server->set_socket_options([&listening](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listening = sock;  // the last one offered is the one bound
    });
    errno = 0;
    bool bound = port_ == 0 ? (port_ = server->bind_to_any_port(host)) > 0 : server->bind_to_port(host, port_);
    int error = errno;
    if (!bound) {
      if (port_ < 0) port_ = 0;
      if (machine_lacks_the_address(error)) {
        missing.emplace_back(host, error);
        continue;
      }
      return std::unexpected("cannot listen on " + address(host, port_ == 0 ? port : port_) + ": " +
                             (error ? std::strerror(error) : "the address cannot be used"));
    }
    // httplib listens with a backlog of 5, which a burst of connections overflows: the kernel
    // then drops their SYNs, and the clients wait a second or more to send them again.
    ::listen(listening, listen_backlog);
    bound_.push_back({std::move(server), host, listening});
  }
  for (const auto& [host, error] : missing) {
    if (bound_.empty()) {
      return std::unexpected("cannot listen on " + address(host, port_) + ": " + std::strerror(error));
    }
    spdlog::warn("not listening on {}: this machine has no such address", address(host, port_));
  }
  return port_;
}

void Listeners::for_each(const std::function<void(httplib::Server&)>& visit) {
  for (auto& bound : bound_) visit(*bound.server);
}

void Listeners::start(std::function<void()> on_failure) {
  std::lock_guard lock(mutex_);
  for (auto& bound : bound_) {
    ++running_;
    threads_.emplace_back([this, &bound, on_failure] {
      bool clean = bound.server->listen_after_bind();
      bool failed = false;
      {
        std::lock_guard ending(mutex_);
        --running_;
        bound.ended = true;
        // The socket shut down by stop() ends the accepting as a failure would.
        failed = !clean && !stopping_;
      }
      ended_.notify_all();
      if (failed) {
        spdlog::error("stopped accepting connections on {}", address(bound.host, port_));
        on_failure();
      }
    });
  }
}

bool Listeners::stop(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // An accept, also one not yet begun, then fails, and the server's thread ends once its
  // workers have served the connections they took up.
  for (auto& bound : bound_) {
    if (bound.ended || bound.stopped) continue;
    ::shutdown(bound.socket, SHUT_RDWR);
    bound.stopped = true;
  }
  return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

std::string Listeners::describe() const {
  std::string text;
  for (const auto& bound : bound_) text += (text.empty() ? "" : ", ") + address(bound.host, port_);
  return text;
}

}  // namespace quillmere::backend
