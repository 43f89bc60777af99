#include "support/haproxy_balancer.hpp"

#include <httplib.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/test_certificates.hpp"

namespace quillmere::test {

namespace {

constexpr std::string_view shipped_bind = "bind :443 ";
constexpr std::string_view shipped_site_pem = "/etc/haproxy/certs/quillmere.pem";
constexpr std::string_view shipped_instances_ca = "/etc/haproxy/quillmere-instances-ca.pem";
constexpr std::string_view shipped_instance = "asr1";
constexpr std::string_view shipped_instance_host = "asr1.example.internal";
constexpr std::string_view shipped_instance_address = "asr1.example.internal:8443";
// The foreground process of a test needs neither root nor the system log.
constexpr std::string_view root_only_lines[] = {"chroot ", "user ", "group ", "daemon", "log /dev/log"};

std::string trimmed(std::string_view line) {
  const auto start = line.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

// Replaces every `from` in `text`; false when there was none.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool found = false;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

// The shipped server line of the first instance, once per loopback port.
std::string instance_lines(std::string server_line, const std::vector<int>& ports) {
  if (!server_line.contains(shipped_instance_address)) {
    throw std::runtime_error("the first server line of the HAProxy example no longer names " +
                             std::string(shipped_instance_address));
  }
  std::string lines;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::string line = server_line;
    replace_all(line, shipped_instance_address, "127.0.0.1:" + std::to_string(ports[i]));
    replace_all(line, shipped_instance_host, "localhost");
    replace_all(line, shipped_instance, "instance" + std::to_string(i + 1));
    lines += line + "\n";
  }
  return lines;
}

void expect_found(bool found, std::string_view what) {
  if (!found) throw std::runtime_error("the HAProxy example no longer has " + std::string(what));
}

}  // namespace

std::string loopback_config(std::string_view shipped, const LoopbackSite& site) {
  std::istringstream in{std::string(shipped)};
  std::string config;
  bool servers_written = false;
  std::size_t root_only_found = 0;
  for (std::string line; std::getline(in, line);) {
    const auto statement = trimmed(line);
    if (statement.starts_with("server ")) {
      if (!servers_written) config += instance_lines(line, site.instance_ports);
      servers_written = true;
      continue;
    }
    if (std::ranges::any_of(root_only_lines,
                            [&](std::string_view root_only) { return statement.starts_with(root_only); })) {
      ++root_only_found;
      continue;
    }
    config += line + "\n";
  }
  expect_found(servers_written, "server lines");
  expect_found(root_only_found == std::size(root_only_lines), "the lines a test leaves out");
  expect_found(replace_all(config, shipped_bind, "bind 127.0.0.1:" + std::to_string(site.port) + " "), shipped_bind);
  expect_found(replace_all(config, shipped_site_pem, site.certificate_and_key.string()), shipped_site_pem);
  expect_found(replace_all(config, shipped_instances_ca, site.instances_ca.string()), shipped_instances_ca);
  return config;
}

HaproxyBalancer::HaproxyBalancer(const std::filesystem::path& shipped_config, const std::vector<int>& instance_ports)
    : port_(free_port()) {
  const auto& certificates = test_certificates();
  const auto site_pem = dir_ / "site.pem";
  write_file(site_pem, read_file(certificates.cert_file) + read_file(certificates.key_file));
  const auto config = dir_ / "haproxy.cfg";
  write_file(config,
             loopback_config(read_file(shipped_config), {port_, site_pem, certificates.ca_file, instance_ports}));
  // Debian's, by its path: /usr/sbin is not on an ordinary user's PATH. -db: in the foreground,
  // its alerts on this test's standard error.
  process_.emplace(std::vector<std::string>{"/usr/sbin/haproxy", "-db", "-f", config.string()});

  httplib::SSLClient client("localhost", port_);
  client.set_ca_cert_path(certificates.ca_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(std::chrono::seconds(2));
  const bool answers = eventually(
      [&] {
        auto answer = client.Get("/healthz");
        return answer && answer->status == 200;
      },
      std::chrono::seconds(15), std::chrono::milliseconds(100));
  if (!answers) throw std::runtime_error("HAProxy did not answer a health check on port " + std::to_string(port_));
}

std::string HaproxyBalancer::base_url() const { return "https://localhost:" + std::to_string(port_); }

}  // namespace quillmere::test
