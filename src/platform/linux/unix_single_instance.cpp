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
#include <memory>
#include <ranges>
#include <vector>

#include <spdlog/spdlog.h>

namespace quillmere {

namespace {

constexpr std::size_t max_message = 1 << 20;
// Each connection is read beside the others and has this long to send its launch, which a later
// launch writes at once: idle connections delay a toggle by no more than this.
constexpr auto read_limit = std::chrono::milliseconds(200);
constexpr std::size_t max_connections = 32;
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

// A connection whose launch is still coming.
struct Incoming {
  Descriptor fd;
  std::chrono::steady_clock::time_point deadline;
  std::string message;
};

// Reads what is there; true once the connection is done with (its launch whole, or it failed or
// sent too much), with `launch` set when it was whole.
bool read_some(Incoming& incoming, std::optional<std::string>& launch) {
  char buffer[4096];
  const ssize_t got = ::read(incoming.fd.get(), buffer, sizeof buffer);
  if (got < 0) return errno != EAGAIN && errno != EINTR;
  if (got == 0) {
    launch = std::move(incoming.message);
    return true;
  }
  incoming.message.append(buffer, static_cast<std::size_t>(got));
  return incoming.message.size() > max_message;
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
  std::vector<std::unique_ptr<Incoming>> incoming;
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(incoming, [&](const auto& one) { return one->deadline <= now; });
    // With as many connections as it reads at once, new ones wait in the backlog for a place.
    std::vector<pollfd> ready{{wake_fd_, POLLIN, 0}, {incoming.size() < max_connections ? listen_fd_ : -1, POLLIN, 0}};
    int timeout = -1;
    for (const auto& one : incoming) {
      ready.push_back({one->fd.get(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(one->deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    if (::poll(ready.data(), ready.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      spdlog::error("single instance: {}", system_error("poll failed"));
      return;
    }
    if (ready[0].revents != 0) return;
    std::vector<std::string> launches;
    for (std::size_t i = incoming.size(); i-- > 0;) {
      if (ready[2 + i].revents == 0) continue;
      std::optional<std::string> launch;
      if (!read_some(*incoming[i], launch)) continue;
      if (launch) launches.push_back(std::move(*launch));
      incoming.erase(incoming.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (ready[1].revents != 0) {
      Descriptor client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.get() >= 0 && same_user(client.get())) {
        auto one = std::make_unique<Incoming>();
        one->fd.reset(client.release());
        // From now: the poll may have waited long.
        one->deadline = std::chrono::steady_clock::now() + read_limit;
        incoming.push_back(std::move(one));
      }
    }
    // In the order they arrived, of those whole at once.
    for (auto& message : launches | std::views::reverse) {
      if (auto launch = decode_launch(message)) handler(std::move(*launch));
    }
  }
}

}  // namespace quillmere
