/*
 * Talks to sway over its i3-style IPC socket and searches the layout tree it returns. Each request
 * connects afresh to the SWAYSOCK path, sends one framed message, reads one framed reply and
 * parses its body as JSON; tree and focus both go through it. focused_window and window_of walk
 * the tree depth first, turning matching window nodes into SwayWindow values with window_from.
 */
#include "platform/linux/wayland/sway_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace quillmere {

namespace {

// Every message and reply begins with these six bytes, then a 32-bit length and a 32-bit type in
// the machine's byte order.
constexpr std::string_view magic = "i3-ipc";
constexpr std::uint32_t run_command = 0;
constexpr std::uint32_t get_tree = 4;
// The limit applies to each poll in receive_exactly, not to the whole reply.
constexpr int reply_limit_ms = 2000;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive_exactly(int fd, char* into, std::size_t size) {
  while (size > 0) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, reply_limit_ms);
    if (polled < 0 && errno == EINTR) continue;
    // A poll timeout or error, or recv returning 0, means the full size did not arrive.
    if (polled <= 0) return false;
    const ssize_t n = ::recv(fd, into, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The string member `key` of `node`; empty when there is none.
std::string string_member(const nlohmann::json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_string() ? found->get_ref<const std::string&>() : std::string();
}

// Every window (a node with a pid: containers of windows have none) depth first, floating ones
// included; `visit` returns true to stop.
template <class Visit>
bool walk(const nlohmann::json& node, Visit& visit) {
  if (!node.is_object()) return false;
  // A matching window stops the walk before its own children are visited.
  if (node.contains("pid") && visit(node)) return true;
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (walk(child, visit)) return true;
    }
  }
  return false;
}

SwayWindow window_from(const nlohmann::json& node) {
  SwayWindow window;
  const auto id = node.find("id");
  if (id != node.end() && id->is_number_integer()) window.id = id->get<std::int64_t>();
  // Wayland-native windows carry app_id, which fills both fields; when it is empty, the X11 class
  // and instance from window_properties are used instead.
  window.app = window.instance = string_member(node, "app_id");
  if (window.app.empty()) {
    const auto properties = node.find("window_properties");
    if (properties != node.end() && properties->is_object()) {
      window.app = string_member(*properties, "class");
      window.instance = string_member(*properties, "instance");
    }
  }
  return window;
}

bool is_focused(const nlohmann::json& node) {
  const auto focused = node.find("focused");
  return focused != node.end() && focused->is_boolean() && focused->get<bool>();
}

}  // namespace

std::optional<SwayWindow> focused_window(const nlohmann::json& tree) {
  std::optional<SwayWindow> found;
  auto visit = [&](const nlohmann::json& node) {
    if (!is_focused(node)) return false;
    found = window_from(node);
    return true;
  };
  walk(tree, visit);
  return found;
}

// `app` may match either the app or the instance; the first match in depth-first order wins.
std::optional<SwayWindow> window_of(const nlohmann::json& tree, std::string_view app) {
  std::optional<SwayWindow> found;
  auto visit = [&](const nlohmann::json& node) {
    auto window = window_from(node);
    if (window.app != app && window.instance != app) return false;
    found = std::move(window);
    return true;
  };
  walk(tree, visit);
  return found;
}

std::expected<SwayIpc, std::string> SwayIpc::from_environment() {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') return std::unexpected("SWAYSOCK is not set");
  return SwayIpc(path);
}

std::expected<nlohmann::json, std::string> SwayIpc::tree() const { return request(get_tree, ""); }

std::expected<void, std::string> SwayIpc::focus(std::int64_t container_id) const {
  auto reply = request(run_command, "[con_id=" + std::to_string(container_id) + "] focus");
  if (!reply) return std::unexpected(reply.error());
  // Only the first result object's success flag decides the outcome; any other reply shape counts
  // as failure, and the raw reply goes into the error.
  const bool focused = reply->is_array() && !reply->empty() && reply->front().is_object() && [&] {
    const auto success = reply->front().find("success");
    return success != reply->front().end() && success->is_boolean() && success->get<bool>();
  }();
  if (!focused) {
    return std::unexpected("sway did not focus the window: " + reply->dump());
  }
  return {};
}

std::expected<nlohmann::json, std::string> SwayIpc::request(std::uint32_t type, std::string_view payload) const {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path plus its terminating NUL must fit in sun_path, hence >=.
  if (socket_path_.size() >= sizeof address.sun_path) return std::unexpected("SWAYSOCK is too long");
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  Socket fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(system_error("cannot make a socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(system_error("cannot reach sway at " + socket_path_));
  }
  std::string message(magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  message.append(payload);
  if (!send_all(fd.get(), message)) return std::unexpected(system_error("cannot write to sway"));

  // Reply header: the six magic bytes, then the body length and the reply type, four bytes each.
  std::array<char, magic.size() + 8> header{};
  if (!receive_exactly(fd.get(), header.data(), header.size()) ||
      std::string_view(header.data(), magic.size()) != magic) {
    return std::unexpected("sway gave no answer");
  }
  std::uint32_t reply_length = 0;
  std::memcpy(&reply_length, header.data() + magic.size(), sizeof reply_length);
  std::string body(reply_length, '\0');
  if (!receive_exactly(fd.get(), body.data(), body.size())) return std::unexpected("sway's answer was cut short");
  // Parsing without exceptions yields a discarded value on malformed JSON, which the next line
  // checks.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("sway's answer is not JSON");
  return parsed;
}

}  // namespace quillmere
