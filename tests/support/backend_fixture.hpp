#pragma once
// Starts the real quillmere-backend for a test: HTTPS with the throwaway test certificates, on a
// free port unless one is asked for, and stops it (SIGTERM, then SIGKILL) when it goes out of
// scope. Throws with the service's log when it does not come up.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {

struct BackendOptions {
  std::optional<std::filesystem::path> grammar{};        // JSGF: deterministic recognition
  std::optional<std::filesystem::path> whisper_model{};  // whisper.cpp with this model; none: pocketsphinx
  std::optional<std::filesystem::path> releases_dir{};   // update check, downloads, changelog
  int port = 0;                                          // 0: a free one
  std::vector<std::string> trusted_proxies{};            // --trusted-proxies
};

class BackendProcess {
 public:
  explicit BackendProcess(BackendOptions options = {});
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }      // -1 once killed
  std::string base_url() const;           // "https://localhost:{port}"
  std::filesystem::path ca_file() const;  // the CA the client must trust
  bool running() const;                   // the process has not exited
  std::string log() const;                // its standard error so far

  // Sends `signal` and waits for the exit: its exit code, or 128 + the signal that ended it; -1
  // when it still runs after `limit` (it is then killed).
  int stop(int signal, std::chrono::seconds limit = std::chrono::seconds(40));
  // SIGKILL, as a crash or a machine gone away ends it: no request in flight is answered.
  void kill_abruptly();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The Whisper model files that scripts/setup writes ("base", "tiny.en").
std::filesystem::path whisper_model(std::string_view name = "base");

// The backend run to its end with these arguments alone, for the ways it refuses to start.
CommandResult run_backend(const std::vector<std::string>& args);

// Writes a JSGF grammar of these phrases (words from the model's dictionary) and returns its path.
std::filesystem::path write_grammar(const std::filesystem::path& dir, const std::vector<std::string>& phrases);

}  // namespace quillmere::test
