#pragma once
// sway's IPC socket ($SWAYSOCK): the application of the focused window and focusing another
// window by its container id. Each call opens a connection of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quillmere {

// A window of sway's tree: the container id and the application (a native window's app_id, an
// XWayland window's WM_CLASS class).
struct SwayWindow {
  std::int64_t id = 0;
  std::string app;
  std::string instance;  // an XWayland window's WM_CLASS instance, else the app_id again
  friend bool operator==(const SwayWindow&, const SwayWindow&) = default;
};

// The focused window of a get_tree answer; none when nothing is focused.
std::optional<SwayWindow> focused_window(const nlohmann::json& tree);
// The first window of `app` in the tree; none when it has no window.
std::optional<SwayWindow> window_of(const nlohmann::json& tree, std::string_view app);

class SwayIpc {
 public:
  // The socket of $SWAYSOCK; an error when it is unset.
  static std::expected<SwayIpc, std::string> from_environment();

  std::expected<nlohmann::json, std::string> tree() const;
  std::expected<void, std::string> focus(std::int64_t container_id) const;

 private:
  explicit SwayIpc(std::string socket_path) : socket_path_(std::move(socket_path)) {}
  std::expected<nlohmann::json, std::string> request(std::uint32_t type, std::string_view payload) const;

  std::string socket_path_;
};

}  // namespace quillmere
