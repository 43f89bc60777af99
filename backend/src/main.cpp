// quillmere-backend: the HTTPS service that the dictation program talks to.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "head_deadline.hpp"
#include "options.hpp"
#include "recognizer.hpp"
#include "routes.hpp"

namespace {

using namespace quillmere::backend;

// Enough workers that a handful of slow uploads leaves room for everyone else; the head
// deadline frees the workers that clients hold without ever sending a request.
constexpr std::size_t worker_count = 64;
constexpr auto head_limit = std::chrono::seconds(10);

// SIGINT and SIGTERM are blocked in every thread and taken by one waiting thread, which stops
// the server from outside a signal handler.
class StopOnSignal {
 public:
  explicit StopOnSignal(httplib::Server& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this, &server] {
      int signal = 0;
      sigwait(&signals_, &signal);
      server.stop();
    });
  }

  ~StopOnSignal() {
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  sigset_t signals_{};
  std::thread waiter_;
};

int run(const Options& options) {
  if (options.releases_dir && !std::filesystem::is_directory(*options.releases_dir)) {
    spdlog::error("the releases directory {} does not exist", options.releases_dir->string());
    return 1;
  }
  auto recognizer = Recognizer::create({options.model_dir, options.grammar});
  if (!recognizer) {
    spdlog::error("{}", recognizer.error());
    return 1;
  }
  HeadDeadline head_deadline(head_limit);
  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    spdlog::error("cannot load the certificate {} with the key {}", options.cert.string(), options.key.string());
    return 1;
  }
  head_deadline.guard(server, worker_count);
  StopOnSignal stop_on_signal(server);
  // Without httplib's default SO_REUSEPORT: a second service on a port that is taken must fail
  // to start rather than quietly take a share of the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = options.port == 0 ? server.bind_to_any_port(options.host)
                               : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port < 0) {
    spdlog::error("cannot listen on {}:{}", options.host, options.port);
    return 1;
  }
  Service service{**recognizer, options.releases_dir,
                  options.public_url.value_or("https://localhost:" + std::to_string(port))};
  add_routes(server, service);
  spdlog::info("listening on {}:{} ({} recognition{})", options.host, port,
               options.grammar ? "grammar" : "language-model",
               options.releases_dir ? ", releases from " + options.releases_dir->string() : "");
  std::cout << "listening on port " << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // TLS writes to a client that has gone would otherwise end the service.
  signal(SIGPIPE, SIG_IGN);
  // Standard output carries only the ready line.
  spdlog::set_default_logger(spdlog::stderr_color_mt("quillmere-backend"));
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::cerr << "quillmere-backend: " << options.error() << "\n\n" << usage();
    return 2;
  }
  if (options->help) {
    std::cout << usage();
    return 0;
  }
  return run(*options);
}
