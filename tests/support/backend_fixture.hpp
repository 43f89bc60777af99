#pragma once
// Starts the real quillmere-backend for a test: HTTPS with the throwaway test certificates, on a
// free port unless one is asked for, and stops it (SIGTERM, then SIGKILL) when it goes out of
// scope. Throws with the service's log when it does not come up.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillmere::test {

struct BackendOptions {
  std::optional<std::filesystem::path> grammar{};       // JSGF: deterministic recognition
  std::optional<std::filesystem::path> releases_dir{};  // update check, downloads, changelog
  int port = 0;                                         // 0: a free one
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
  // SIGKILL, as a crash or a machine gone away ends it: no request in flight is answered.
  void kill_abruptly();
  std::string log() const;  // its standard error so far

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Writes a JSGF grammar of these phrases (words from the model's dictionary) and returns its path.
std::filesystem::path write_grammar(const std::filesystem::path& dir, const std::vector<std::string>& phrases);

}  // namespace quillmere::test
