#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <spdlog/spdlog.h>

namespace quillmere {

namespace {

constexpr std::size_t max_message = 1 << 20;
constexpr auto read_limit = std::chrono::seconds(2);
// How long a later launch waits for the instance that holds the lock to listen.
constexpr auto connect_limit = std::chrono::seconds(5);

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The connected socket, or -1 with errno set.
int connect_to(const sockaddr_un& address) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    fd.reset(-1);
    errno = error;
    return -1;
  }
  return fd.release();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path, const SecondLaunch& launch) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  // The holder of the lock may still be on its way to listening.
  const auto deadline = std::chrono::steady_clock::now() + connect_limit;
  Descriptor fd(connect_to(*address));
  while (fd.get() < 0 && (errno == ECONNREFUSED || errno == ENOENT) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fd.reset(connect_to(*address));
  }
  if (fd.get() < 0)
    return std::unexpected(system_error("another instance runs but does not answer at " + socket_path.string()));
  const timeval timeout{static_cast<time_t>(connect_limit.count()), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (!write_all(fd.get(), encode_launch(launch))) return std::unexpected(system_error("cannot hand the launch over"));
  return {};
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// The whole message of one connection, or none when it is too long or too slow.
std::optional<std::string> read_message(int fd) {
  std::string message;
  const auto deadline = std::chrono::steady_clock::now() + read_limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return message;
    message.append(buffer, static_cast<std::size_t>(got));
    if (message.size() > max_message) return std::nullopt;
  }
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  std::string message = launch.cwd;
  message.push_back('\0');
  for (const auto& arg : launch.args) {
    message += arg;
    message.push_back('\0');
  }
  return message;
}

std::optional<SecondLaunch> decode_launch(std::string_view message) {
  if (message.empty() || message.back() != '\0') return std::nullopt;
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < message.size();) {
    const auto end = message.find('\0', start);
    fields.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
  SecondLaunch launch{{fields.begin() + 1, fields.end()}, fields.front()};
  return launch;
}

std::expected<std::unique_ptr<UnixSingleInstance>, std::string> UnixSingleInstance::claim(
    const std::filesystem::path& dir, std::string_view name, const SecondLaunch& launch) {
  const auto lock_path = dir / (std::string(name) + ".lock");
  const auto socket_path = dir / (std::string(name) + ".sock");
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);

  Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected(system_error("cannot open " + lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(system_error("cannot lock " + lock_path.string()));
    if (auto handed = hand_over(socket_path, launch); !handed) return std::unexpected(handed.error());
    return nullptr;
  }

  // Holding the lock, whatever socket file is there was left by an instance that is gone.
  ::unlink(socket_path.c_str());
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(system_error("cannot make a socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(system_error("cannot bind " + socket_path.string()));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 16) != 0)
    return std::unexpected(system_error("cannot listen on " + socket_path.string()));
  Descriptor wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(system_error("cannot make an eventfd"));
  return std::unique_ptr<UnixSingleInstance>(
      new UnixSingleInstance(lock.release(), listener.release(), wake.release()));
}

UnixSingleInstance::UnixSingleInstance(int lock_fd, int listen_fd, int wake_fd)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), wake_fd_(wake_fd) {}

UnixSingleInstance::~UnixSingleInstance() {
  if (server_.joinable()) {
    server_.request_stop();
    server_.join();
  }
  ::close(wake_fd_);
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void UnixSingleInstance::serve(SecondLaunchHandler handler) {
  server_ =
      std::jthread([this, handler = std::move(handler)](std::stop_token stop) { accept_launches(stop, handler); });
}

void UnixSingleInstance::accept_launches(std::stop_token stop, const SecondLaunchHandler& handler) {
  std::stop_callback wake(stop, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    pollfd ready[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      spdlog::error("single instance: {}", system_error("poll failed"));
      return;
    }
    if (ready[1].revents != 0) return;
    Descriptor client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    if (!same_user(client.get())) continue;
    auto message = read_message(client.get());
    auto launch = message ? decode_launch(*message) : std::nullopt;
    if (launch) handler(std::move(*launch));
  }
}

}  // namespace quillmere
