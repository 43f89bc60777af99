#pragma once
// Local peers that never answer: a port bound without listening (connections are refused) and
// one that listens but never accepts (the TLS hello waits forever).

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace quillmere::test {

// A TCP socket on 127.0.0.1 that listens but never accepts: the kernel completes the handshake
// and the TLS hello then waits forever.
class SilentListener {
 public:
  explicit SilentListener(bool listening = true) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (bind(fd_, generic, size) != 0 || getsockname(fd_, generic, &size) != 0 || (listening && listen(fd_, 8) != 0)) {
      throw std::runtime_error("cannot set up a local socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base_url() + "/api/v1/asr/transcribe"; }
  std::string plain_base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Whatever clients have sent so far, read from the connections waiting to be accepted (the
  // kernel takes a request into its buffer before anyone accepts it).
  std::string received() const {
    std::string bytes;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    for (int client; (client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0; close(client)) {
      char chunk[4096];
      for (ssize_t n; (n = recv(client, chunk, sizeof chunk, 0)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
      bytes += "(connection)";
    }
    return bytes;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quillmere::test
