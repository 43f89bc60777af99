#pragma once
// The desktop on a wlroots compositor: the frontmost application and its activation through
// sway's IPC, the paste keystroke through the one virtual keyboard of the process.

#include <memory>
#include <optional>

#include "platform/desktop.hpp"
#include "platform/linux/wayland/sway_ipc.hpp"
#include "platform/linux/wayland/wayland_virtual_keyboard.hpp"

namespace quillmere {

class WaylandDesktop final : public Desktop {
 public:
  // `ipc` none: the compositor is not sway, and the frontmost application is not known.
  WaylandDesktop(std::expected<std::unique_ptr<WaylandVirtualKeyboard>, WaylandVirtualKeyboard::Error> keyboard,
                 std::optional<SwayIpc> ipc);

  std::expected<std::string, DesktopError> frontmost_app_name() override;
  std::expected<void, DesktopError> activate_app(std::string_view app_name) override;
  std::expected<void, DesktopError> send_paste_keystroke() override;

 private:
  std::expected<nlohmann::json, DesktopError> tree() const;

  std::expected<std::unique_ptr<WaylandVirtualKeyboard>, WaylandVirtualKeyboard::Error> keyboard_;
  std::optional<SwayIpc> ipc_;
};

}  // namespace quillmere
