#pragma once
// Clients that misbehave on purpose, for the backend's tests and benchmarks: a TLS connection
// driven by hand from a loopback address of its own choosing (the service counts connections by
// address), WAV files of any samples, and long speech.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

namespace quillmere::test {

class RawTls {
 public:
  // Connects to the port on 127.0.0.1 from `source`, and makes the TLS handshake unless told not
  // to; throws when the connection cannot be made.
  explicit RawTls(int port, bool handshake = true, const char* source = "127.0.0.1");
  ~RawTls();
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  // The handshake went through: the service took the connection up.
  bool ready() const { return ready_; }

  bool send(std::string_view bytes);

  // The service has answered, or hung up; what TLS sends on its own (session tickets) is not an
  // answer.
  bool answered();

  // What the service has answered, up to its closing the connection or `wait`.
  std::string answer(std::chrono::milliseconds wait);

  // The service has hung up: the socket reads as closed within `wait`.
  bool closed_by_peer(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
};

// A 16 kHz mono 16-bit WAV file around `samples`.
std::string wav_of(const std::vector<std::int16_t>& samples);

// About `seconds` of one sentence read again and again with the pauses of reading, spoken into
// `dir`.
std::vector<std::int16_t> reading_aloud(const std::filesystem::path& dir, int seconds);

// What the process has resident now, from /proc.
std::size_t resident_bytes(pid_t pid);

}  // namespace quillmere::test
