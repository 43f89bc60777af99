#pragma once
// Child processes for the platform tests: programs run with a changed environment, and peers
// (a bus, a keyring) private to one test and stopped by PID when it ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace quillmere::test {

using EnvChanges = std::map<std::string, std::string>;

struct SpawnOptions {
  const std::string* stdin_text = nullptr;  // written to its standard input
  bool quiet = false;                       // standard output and error to /dev/null
  std::string output_file = {};             // else, when set, standard output and error to it
};

// Starts `argv` with the current environment plus `changes`.
inline pid_t spawn(const std::vector<std::string>& argv, const EnvChanges& changes = {}, SpawnOptions options = {}) {
  const std::string* stdin_text = options.stdin_text;
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) env_strings.push_back(text);
  }
  for (const auto& [name, value] : changes) env_strings.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& text : env_strings) env.push_back(text.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int input[2] = {-1, -1};
  if (stdin_text != nullptr) {
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  }
  if (options.quiet || !options.output_file.empty()) {
    const char* output = options.quiet ? "/dev/null" : options.output_file.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_text != nullptr) {
    ::close(input[0]);
    if (failed == 0 && ::write(input[1], stdin_text->data(), stdin_text->size()) < 0) failed = errno;
    ::close(input[1]);
  }
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// The exit status, or -1 when the child did not exit by itself.
inline int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline int run(const std::vector<std::string>& argv, const EnvChanges& changes = {}, SpawnOptions options = {}) {
  return wait_exit(spawn(argv, changes, options));
}

// SIGTERM, and SIGKILL when it has not ended within `grace`; reaped either way.
inline void stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(1)) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, grace, std::chrono::milliseconds(20))) {
    return;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A session bus of its own in `dir`, with no service directories: nothing can be auto-started
// on it, so only what a test starts there answers.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (dir / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    std::string command =
        "dbus-daemon --config-file=" + config.string() + " --fork --nopidfile --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("cannot start dbus-daemon");
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = line;
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
    while (!address_.empty() && (address_.back() == '\n')) address_.pop_back();
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon did not start");
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // Forked away from us, so not our child: stopped by its PID without waiting.
  ~PrivateBus() { ::kill(pid_, SIGTERM); }

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// Polls `argv` until it succeeds, for up to `seconds`.
inline bool wait_until(const std::vector<std::string>& argv, const EnvChanges& changes, int seconds) {
  return eventually([&] { return run(argv, changes, {.quiet = true}) == 0; }, std::chrono::seconds(seconds),
                    std::chrono::milliseconds(100));
}

}  // namespace quillmere::test
