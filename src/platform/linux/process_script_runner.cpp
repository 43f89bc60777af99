/*
 * Runs a script through a helper program beside the executable, in a child started with
 * posix_spawn, and returns its exit code and both output streams as valid UTF-8. Two close-on-exec
 * pipes carry stdout and stderr. The parent drops its write ends after the spawn, drains both read
 * ends with poll until they reach end of file, and only then reaps the child.
 */
#include "platform/linux/process_script_runner.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/linux/glib/glib_ptr.hpp"

extern char** environ;

namespace quillmere {
namespace {

// Owns both ends of one pipe and closes whichever are still open on destruction. The ends are
// created with O_CLOEXEC so they do not leak into this or any other child; the child gets its
// copies only through the dup2 actions.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_.data(), O_CLOEXEC) != 0) ends_ = {-1, -1};
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // pipe2 fills both ends or neither, so the read end alone tells.
  bool valid() const { return ends_[0] >= 0; }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  void close_end(std::size_t which) {
    if (ends_[which] >= 0) ::close(ends_[which]);
    ends_[which] = -1;
  }
  std::array<int, 2> ends_{};
};

std::string describe(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string valid_utf8(const std::string& bytes) {
  return GCharPtr(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))).get();
}

// Reads both pipes until the child has closed them.
void collect(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes) {
  std::array<pollfd, 2> watched{{{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out_bytes, &err_bytes};
  std::array<char, 4096> buffer{};
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // A hang-up also sets revents, and the read that follows returns 0, which removes that end
      // from the watch set.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const auto got = ::read(watched[i].fd, buffer.data(), buffer.size());
      if (got > 0)
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        watched[i].fd = -1;
    }
  }
}

}  // namespace

std::filesystem::path ProcessScriptRunner::installed_runner() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return program.parent_path() / "quillmere-osascript";
}

ProcessScriptRunner::ProcessScriptRunner(std::filesystem::path runner) : runner_(std::move(runner)) {}

std::expected<ScriptOutput, std::string> ProcessScriptRunner::run(std::string_view script) {
  Pipe out;
  Pipe err;
  if (!out.valid() || !err.valid()) return std::unexpected("cannot create a pipe: " + describe(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads nothing: stdin is /dev/null, stdout and stderr go to the pipes, and
  // descriptors from 3 up are closed in it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);  // the caller's thread may block some
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  const std::string path = runner_.string();
  std::string script_text(script);
  // The script travels as one argument, with no shell to quote for.
  std::array<char*, 4> argv{const_cast<char*>(path.c_str()), const_cast<char*>("-e"), script_text.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected("cannot start " + path + ": " + describe(spawned));

  // Without dropping these write ends the pipes would never reach end of file and collect would
  // not return.
  out.close_write();
  err.close_write();
  std::string out_bytes;
  std::string err_bytes;
  collect(out, err, out_bytes, err_bytes);

  int status = 0;
  // Reaped only after the output is drained, so a child writing more than a pipe holds is never
  // stuck waiting for a reader.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("cannot wait for " + path + ": " + describe(errno));
  }
  ScriptOutput result;
  // A child killed by a signal leaves exit_code at its ScriptOutput default.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.stdout_text = valid_utf8(out_bytes);
  result.stderr_text = valid_utf8(err_bytes);
  return result;
}

}  // namespace quillmere
