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

#include "client_address.hpp"
#include "head_deadline.hpp"
#include "listeners.hpp"
#include "options.hpp"
#include "recognizer.hpp"
#include "routes.hpp"
#include "sphinx_engine.hpp"
#include "whisper_engine.hpp"

namespace {

using namespace quillmere::backend;

// Enough workers that a handful of slow uploads leaves room for everyone else, and no address
// may hold more than a quarter of them; the deadlines free the workers that clients hold without
// sending their request at 64 KiB/s after the head's 10 s (a 64 MiB upload gets 17 minutes).
constexpr ConnectionLimits connection_limits{
    .workers = 64, .waiting = 64, .per_address = 16, .head = std::chrono::seconds(10), .min_body_rate = 64 * 1024};
// A stop: the requests recognised within 25 s are answered with their words, the others then
// with 503 and Retry-After, so that a client or HAProxy sends them elsewhere, whatever part a
// decoder is on. Connections still uploading get up to 30 s, within the unit's TimeoutStopSec.
constexpr auto decode_limit = std::chrono::seconds(25);
constexpr auto drain_limit = std::chrono::seconds(30);
// What the requests of one client, and of all, may have in flight. Without a proxy in front
// every program on one machine is one client, so 16 requests (as many as the connections of an
// address); a client beside its own others gets up to half an hour of audio, all of them an
// hour, which the decoders take about three minutes to get through and which holds about
// 460 MB (the upload, its form field, the samples and their parts). One request alone is let in
// whatever its length: the upload limit, 64 MiB, holds 35 minutes.
constexpr std::size_t samples_per_minute = 60 * 16000;
constexpr AdmissionLimits admission{.jobs_per_client = connection_limits.per_address,
                                    .weight_per_client = 30 * samples_per_minute,
                                    .weight_in_all = 60 * samples_per_minute};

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
  return Recognizer::create(std::move(*made), admission);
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
  const ClientIdentity clients(options.trusted_proxies);
  HeadDeadline head_deadline(connection_limits,
                             [&clients](const std::string& address) { return clients.is_trusted_proxy(address); });
  Listeners listeners(options.cert, options.key,
                      [&](httplib::SSLServer& server) { head_deadline.guard(server, max_upload_bytes); });
  auto port = listeners.bind(options.hosts, options.port);
  if (!port) {
    spdlog::error("{}", port.error());
    return 1;
  }
  Service service{**recognizer, options.releases_dir,
                  options.public_url.value_or("https://localhost:" + std::to_string(*port)), clients};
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
  (*recognizer)->finish_by(std::chrono::steady_clock::now() + decode_limit);
  if (!listeners.stop(drain_limit)) {
    // Uploads still coming: a stop all the same.
    spdlog::warn("connections still open {} s after the stop; ending without them", drain_limit.count());
  } else if (!failed) {
    spdlog::info("stopped");
  }
  // Decoders may still be on parts whose requests were answered: their words are not wanted.
  spdlog::shutdown();
  std::_Exit(failed ? 1 : 0);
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
