#pragma once
// The desktop over X11: the application of the active window (its WM_CLASS), activating an
// application's window through the window manager, and the active window's paste keystroke
// through XTest. One connection, opened by open() on the thread that composes the program (Xlib
// is not initialised for threads), then used by one call at a time under a lock, from whichever
// pool thread the call comes.

#include <memory>
#include <mutex>

#include <X11/Xlib.h>

#include "platform/desktop.hpp"
#include "platform/linux/x11/x11_error_trap.hpp"

namespace quillmere {

class X11Desktop final : public Desktop {
 public:
  // Connects to `display_name`, by default the display that DISPLAY names. Without a display, or
  // without XTest on it, every call that needs them answers DesktopError::Kind::unavailable.
  static std::unique_ptr<X11Desktop> open(const char* display_name = nullptr);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // The WM_CLASS class of the active window, else its instance; empty when no window is active.
  std::expected<std::string, DesktopError> frontmost_app_name() override;
  // Asks the window manager to activate the topmost window whose WM_CLASS class (or else
  // instance) is `app_name`.
  std::expected<void, DesktopError> activate_app(std::string_view app_name) override;
  // Releases whichever of Super, Shift, Control and Alt are held, waits 30 ms, types Ctrl+V, or
  // Ctrl+Shift+V when the active window is a terminal emulator.
  std::expected<void, DesktopError> send_paste_keystroke() override;

 private:
  explicit X11Desktop(Display* display);
  Atom atom(const char* name);
  std::expected<Window, DesktopError> active_window();
  bool active_window_is_terminal();

  std::mutex mutex_;
  Display* display_;
  std::unique_ptr<XErrorTrap> trap_;
  bool has_xtest_ = false;
};

}  // namespace quillmere
