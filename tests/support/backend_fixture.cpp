#include "support/backend_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/command.hpp"
#include "support/processes.hpp"
#include "support/test_certificates.hpp"

namespace quillmere::test {

namespace {

constexpr auto start_limit = std::chrono::seconds(30);
constexpr std::string_view ready_prefix = "listening on port ";

std::vector<std::string> backend_argv(const BackendOptions& options) {
  const auto& certificates = test_certificates();
  std::vector<std::string> argv{QUILLMERE_BACKEND_EXE,          "--cert", certificates.cert_file.string(), "--key",
                                certificates.key_file.string(), "--port", std::to_string(options.port)};
  if (options.whisper_model) {
    argv.insert(argv.end(), {"--engine", "whisper", "--whisper-model", options.whisper_model->string()});
  } else {
    // Not the machine's installed Whisper model: what a test expects of pocketsphinx stays so.
    argv.insert(argv.end(), {"--engine", "pocketsphinx"});
  }
  if (options.grammar) argv.insert(argv.end(), {"--grammar", options.grammar->string()});
  if (options.releases_dir) argv.insert(argv.end(), {"--releases", options.releases_dir->string()});
  if (!options.trusted_proxies.empty()) {
    std::string proxies;
    for (const auto& proxy : options.trusted_proxies) proxies += (proxies.empty() ? "" : " ") + proxy;
    argv.insert(argv.end(), {"--trusted-proxies", proxies});
  }
  return argv;
}

// fork + exec rather than posix_spawn, for the parent-death signal: a test process that crashes
// must not leave its backend running.
pid_t spawn_backend(const std::vector<std::string>& argv, int stdout_fd, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open " + log.string() + " or /dev/null");
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    dup2(stdout_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    dup2(null_fd, STDIN_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int fork_error = errno;
  close(log_fd);
  close(null_fd);
  if (pid < 0) throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(fork_error));
  return pid;
}

// Reads the backend's standard output until its ready line; 0 when it ends or time runs out.
int read_ready_port(int fd) {
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return 0;
    seen.append(chunk, static_cast<std::size_t>(n));
    if (auto at = seen.find(ready_prefix); at != std::string::npos && seen.find('\n', at) != std::string::npos) {
      return std::stoi(seen.substr(at + ready_prefix.size()));
    }
  }
  return 0;
}

}  // namespace

BackendProcess::BackendProcess(BackendOptions options) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  try {
    pid_ = spawn_backend(backend_argv(options), out[1], dir_ / "backend.log");
  } catch (...) {
    close(out[0]);
    close(out[1]);
    throw;
  }
  close(out[1]);
  port_ = read_ready_port(out[0]);
  // Nothing else comes on standard output; closing it early is harmless.
  close(out[0]);
  if (port_ == 0) {
    auto why = log();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("quillmere-backend did not start: " + why);
  }
}

BackendProcess::~BackendProcess() { test::stop(pid_, std::chrono::seconds(5)); }

int BackendProcess::stop(int signal, std::chrono::seconds limit) {
  kill(pid_, signal);
  int status = 0;
  const bool ended =
      eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit, std::chrono::milliseconds(20));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BackendProcess::kill_abruptly() { stop(SIGKILL); }

std::string BackendProcess::base_url() const { return "https://localhost:" + std::to_string(port_); }

std::filesystem::path BackendProcess::ca_file() const { return test_certificates().ca_file; }

bool BackendProcess::running() const {
  if (pid_ < 0) return false;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string BackendProcess::log() const {
  try {
    return read_file(dir_ / "backend.log");
  } catch (const std::exception&) {
    return "(no log)";
  }
}

std::filesystem::path whisper_model(std::string_view name) {
  return std::filesystem::path(QUILLMERE_WHISPER_MODELS) / ("ggml-whisper-" + std::string(name) + ".bin");
}

CommandResult run_backend(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QUILLMERE_BACKEND_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

std::filesystem::path write_grammar(const std::filesystem::path& dir, const std::vector<std::string>& phrases) {
  std::string rule;
  for (const auto& phrase : phrases) rule += (rule.empty() ? "" : " | ") + phrase;
  auto file = dir / "phrases.jsgf";
  write_file(file, "#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = " + rule + ";\n");
  return file;
}

}  // namespace quillmere::test
