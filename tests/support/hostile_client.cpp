#include "support/hostile_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "support/command.hpp"
#include "support/speech.hpp"

namespace quillmere::test {

namespace {

using Clock = std::chrono::steady_clock;

// The samples of a 16-bit WAV file, through sox.
std::vector<std::int16_t> samples_of(const std::filesystem::path& wav) {
  auto raw = std::filesystem::path(wav).replace_extension(".raw");
  run_checked({"sox", wav.string(), "-t", "raw", raw.string()});
  const auto bytes = read_file(raw);
  std::filesystem::remove(raw);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

}  // namespace

RawTls::RawTls(int port, bool handshake, const char* source) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    throw std::runtime_error("cannot connect");
  }
  if (!handshake) return;
  ctx_ = SSL_CTX_new(TLS_client_method());
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  ready_ = SSL_connect(ssl_) == 1;
}

RawTls::~RawTls() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  close(fd_);
}

bool RawTls::send(std::string_view bytes) { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }

bool RawTls::answered() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  char byte;
  int got = SSL_peek(ssl_, &byte, 1);
  int error = SSL_get_error(ssl_, got);
  fcntl(fd_, F_SETFL, flags);
  return got > 0 || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE);
}

std::string RawTls::answer(std::chrono::milliseconds wait) {
  std::string text;
  auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    int got = SSL_read(ssl_, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

bool RawTls::closed_by_peer(std::chrono::milliseconds wait) {
  auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char byte;
      if (recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
      if (ssl_ && SSL_read(ssl_, &byte, 1) <= 0) return true;
    }
  }
  return false;
}

std::string wav_of(const std::vector<std::int16_t>& samples) {
  auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
  };
  auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string wav = "RIFF" + le(36 + data_size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                    le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data_size, 4);
  for (auto sample : samples) wav += le(static_cast<std::uint16_t>(sample), 2);
  return wav;
}

std::vector<std::int16_t> reading_aloud(const std::filesystem::path& dir, int seconds) {
  const auto sentence = dir / "sentence.wav";
  speak_to_wav("the quick brown fox jumps over the lazy dog and then it runs back home again", sentence);
  const auto spoken = samples_of(sentence);
  std::vector<std::int16_t> speech;
  while (speech.size() < static_cast<std::size_t>(seconds) * 16000) {
    speech.insert(speech.end(), spoken.begin(), spoken.end());
    speech.insert(speech.end(), 16000 / 2, std::int16_t{0});
  }
  return speech;
}

std::size_t resident_bytes(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmRSS in /proc/" + std::to_string(pid) + "/status");
}

}  // namespace quillmere::test
