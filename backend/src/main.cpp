// quillmere-backend: the HTTPS service that the dictation program talks to.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iostream>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "head_deadline.hpp"
#include "listeners.hpp"
#include "options.hpp"
#include "recognizer.hpp"
#include "routes.hpp"
#include "sphinx_engine.hpp"
#include "whisper_engine.hpp"

namespace {

using namespace quillmere::backend;

// Enough workers that a handful of slow uploads leaves room for everyone else; the head
// deadline frees the workers that clients hold without ever sending a request.
constexpr std::size_t worker_count = 64;
constexpr auto head_limit = std::chrono::seconds(10);
// How long a stop waits for the requests in flight.
constexpr auto drain_limit = std::chrono::seconds(30);

// SIGINT and SIGTERM blocked before any thread exists, so that every thread inherits the block
// and the signals only ever reach the sigwait in run().
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Opens and reads one byte, so that a missing file, a directory or one the service's user may
// not read is named before anything starts.
std::expected<void, std::string> readable(const char* what, const std::filesystem::path& path, int flags = 0) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  char byte = 0;
  if (fd < 0 || (!(flags & O_DIRECTORY) && read(fd, &byte, 1) < 0)) {
    int error = errno;
    if (fd >= 0) close(fd);
    return std::unexpected("cannot read the " + std::string(what) + " " + path.string() + ": " + std::strerror(error));
  }
  close(fd);
  return {};
}

std::expected<void, std::string> check_inputs(const Options& options, EngineChoice engine) {
  std::expected<void, std::string> checks[] = {
      readable("certificate", options.cert),
      readable("key", options.key),
      engine == EngineChoice::whisper ? readable("Whisper model", options.whisper_model)
                                      : readable("model directory", options.model_dir, O_DIRECTORY),
      options.grammar ? readable("grammar", *options.grammar) : std::expected<void, std::string>{},
      options.releases_dir ? readable("releases directory", *options.releases_dir, O_DIRECTORY)
                           : std::expected<void, std::string>{},
  };
  for (auto& check : checks) {
    if (!check) return check;
  }
  return {};
}

// Only the engine in use is loaded.
std::expected<std::unique_ptr<Recognizer>, std::string> make_recognizer(const Options& options, EngineChoice engine) {
  auto made = engine == EngineChoice::whisper ? make_whisper_engine({options.whisper_model})
                                              : make_sphinx_engine({options.model_dir, options.grammar});
  if (!made) return std::unexpected(made.error());
  return Recognizer::create(std::move(*made));
}

int run(const Options& options, const sigset_t& stop_signals) {
  auto engine = chosen_engine(options);
  if (auto inputs = check_inputs(options, engine); !inputs) {
    spdlog::error("{}", inputs.error());
    return 1;
  }
  auto recognizer = make_recognizer(options, engine);
  if (!recognizer) {
    spdlog::error("{}", recognizer.error());
    return 1;
  }
  HeadDeadline head_deadline(head_limit);
  Listeners listeners(options.cert, options.key,
                      [&](httplib::SSLServer& server) { head_deadline.guard(server, worker_count); });
  auto port = listeners.bind(options.hosts, options.port);
  if (!port) {
    spdlog::error("{}", port.error());
    return 1;
  }
  Service service{**recognizer, options.releases_dir,
                  options.public_url.value_or("https://localhost:" + std::to_string(*port))};
  listeners.for_each([&](httplib::Server& server) { add_routes(server, service); });

  // A listener that stops by itself wakes the wait below as a signal would.
  std::atomic<bool> failed = false;
  const pthread_t main_thread = pthread_self();
  listeners.start([&] {
    failed = true;
    pthread_kill(main_thread, SIGTERM);
  });
  spdlog::info("listening on {} ({}, model {}{})", listeners.describe(), (*recognizer)->engine().name(),
               (*recognizer)->engine().model(),
               options.releases_dir ? ", releases from " + options.releases_dir->string() : "");
  std::cout << "listening on port " << *port << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  if (!failed) spdlog::info("{}: no new connections, answering the requests in flight", strsignal(signal));
  if (!listeners.stop(drain_limit)) {
    spdlog::error("requests still running {} s after the stop; ending without them", drain_limit.count());
    std::_Exit(1);
  }
  if (failed) return 1;
  spdlog::info("stopped");
  return 0;
}

}  // namespace

// whisper.cpp's threads meet at a barrier after every step of the network, and OpenMP's
// threads spin there by default: on a machine whose cores are all busy a spinning thread holds
// the core that the one it waits for needs (an 11 s recording took 80 s instead of 5.5 s, three
// at once beside a build). Waiting passively costs a few percent on an idle machine. libgomp reads
// the setting when it is loaded, before main, so the service starts itself again with it.
void wait_passively_in_openmp(char** argv) {
  if (getenv("OMP_WAIT_POLICY")) return;
  setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  execv("/proc/self/exe", argv);
  // Without /proc the service runs on, spinning.
}

int main(int argc, char** argv) {
  wait_passively_in_openmp(argv);
  const auto stop_signals = block_stop_signals();
  // TLS writes to a client that has gone would otherwise end the service.
  signal(SIGPIPE, SIG_IGN);
  // Standard output carries only the ready line.
  spdlog::set_default_logger(spdlog::stderr_color_mt("quillmere-backend"));
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::cerr << "quillmere-backend: " << options.error() << " (--help lists the options)\n";
    return 2;
  }
  if (options->help) {
    std::cout << usage();
    return 0;
  }
  return run(*options, stop_signals);
}
