#pragma once
// The HAProxy example of backend/deploy run for a test: on a free loopback port with the test
// certificate as the site's, in front of instances on these loopback ports whose certificates it
// checks against the test CA; every other line as shipped. Stopped when it goes out of scope.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {

struct LoopbackSite {
  int port;
  std::filesystem::path certificate_and_key;  // PEM, the site's chain then its key
  std::filesystem::path instances_ca;
  std::vector<int> instance_ports;
};

// The shipped configuration with the site's and the instances' addresses and files replaced,
// and the lines that need root (chroot, user, the system log) left out; throws when one of
// them is no longer in the shipped text.
std::string loopback_config(std::string_view shipped, const LoopbackSite& site);

class HaproxyBalancer {
 public:
  // Returns once a health check through it is answered.
  HaproxyBalancer(const std::filesystem::path& shipped_config, const std::vector<int>& instance_ports);

  int port() const { return port_; }
  std::string base_url() const;  // "https://localhost:{port}", signed by test_certificates().ca_file

 private:
  TempDir dir_;
  int port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace quillmere::test
