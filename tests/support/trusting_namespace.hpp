#pragma once
// A mount and network namespace of its own in which the system's CA bundle also holds a test CA:
// the program, which trusts only the system store, then talks HTTPS to a backend with the test
// certificates, and that backend's port is free whatever listens on the machine. The namespace
// is held by a sleeping process; commands are run inside it with nsenter, which keeps their PID.
// Needs root, for mount and unshare.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"

namespace quillmere::test {

class TrustingNamespace {
 public:
  // Stands the bundle of the system's CAs plus `ca_file` over the system bundle, inside.
  TrustingNamespace(const std::filesystem::path& ca_file, const std::filesystem::path& dir) {
    if (::geteuid() != 0) throw std::runtime_error("a namespace that trusts the test CA needs root");
    const auto bundle = dir / "ca-bundle.crt";
    write_file(bundle, read_file(system_bundle) + read_file(ca_file));
    const auto errors = dir / "namespace.err";
    // Inside, the X server is reached through its socket's file, which the test environment keeps
    // under a name of its own: the shared name may belong to another server by now.
    const char* x11_sockets = std::getenv("QM_ENV_X11_SOCKETS");
    holder_ = spawn({"unshare", "--mount", "--net", "--propagation", "private", "--", "sh", "-c",
                     "exec 2>\"$3\"; ip link set lo up && mount --bind \"$1\" \"$2\" && "
                     "{ [ -z \"$4\" ] || mount --bind \"$4\" /tmp/.X11-unix; } && exec sleep infinity",
                     "sh", bundle.string(), system_bundle, errors.string(), x11_sockets ? x11_sockets : ""});
    // The holder turns into sleep only once the namespace stands.
    bool ended = false;
    const auto settled = [&] {
      ended = ::waitpid(holder_, nullptr, WNOHANG) == holder_;
      return ended || holds();
    };
    if (!eventually(settled, std::chrono::seconds(10), std::chrono::milliseconds(20)) || ended) {
      if (!ended) stop(holder_);
      holder_ = -1;
      throw std::runtime_error("the namespace with the test CA was not set up: " + read_file(errors));
    }
  }
  ~TrustingNamespace() { stop(holder_); }
  TrustingNamespace(const TrustingNamespace&) = delete;
  TrustingNamespace& operator=(const TrustingNamespace&) = delete;

  // `argv` run inside the namespace.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> entered{"nsenter", "--target", std::to_string(holder_), "--mount", "--net", "--"};
    entered.insert(entered.end(), argv.begin(), argv.end());
    return entered;
  }

 private:
  static constexpr const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";

  bool holds() const {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(holder_) + "/exe", error);
    return !error && exe.filename() == "sleep";
  }

  pid_t holder_ = -1;
};

}  // namespace quillmere::test
