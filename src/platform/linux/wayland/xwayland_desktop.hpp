#pragma once
// The X11 desktop under XWayland where the compositor offers no virtual keyboard: its XTest keys
// reach X windows only. A native window in front gets the paste through the desktop portal's
// keyboard where the desktop grants one; without it no keys are sent, and the paste is told
// that the text waits on the clipboard instead of reported done. KWin names native windows and
// brings them forward; elsewhere they stay unnamed.

#include <memory>

#include "platform/desktop.hpp"
#include "platform/linux/dbus/kwin_windows.hpp"
#include "platform/linux/dbus/portal_keyboard.hpp"

namespace quillmere {

class XWaylandDesktop final : public Desktop {
 public:
  // `native_keys` null: the desktop has no portal keyboard; `kwin` null: no KWin.
  XWaylandDesktop(std::shared_ptr<Desktop> x11, std::shared_ptr<PortalKeyboardRequest> native_keys,
                  std::shared_ptr<KwinWindows> kwin = nullptr)
      : x11_(std::move(x11)), native_keys_(std::move(native_keys)), kwin_(std::move(kwin)) {}

  // What a native window in front is called where the portal may type into it: neither its
  // application nor a way to bring it back is known.
  static constexpr std::string_view native_window = "a native Wayland window";

  std::expected<std::string, DesktopError> frontmost_app_name() override;
  std::expected<void, DesktopError> activate_app(std::string_view app_name) override;
  std::expected<void, DesktopError> send_paste_keystroke() override;

 private:
  std::shared_ptr<Desktop> x11_;
  std::shared_ptr<PortalKeyboardRequest> native_keys_;
  std::shared_ptr<KwinWindows> kwin_;
};

}  // namespace quillmere
