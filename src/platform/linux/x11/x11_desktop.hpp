#pragma once
// What the System Events scripts ask of the desktop, done over X11: the application of the
// active window, activating an application's window through the window manager, and the active
// window's paste keystroke through XTest.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <X11/Xlib.h>

#include "platform/linux/x11/x11_error_trap.hpp"

namespace quillmere {

class X11Desktop {
 public:
  static std::expected<std::unique_ptr<X11Desktop>, std::string> open();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // The WM_CLASS class of the active window; empty when no window is active.
  std::expected<std::string, std::string> frontmost_app_name();
  // Asks the window manager to activate the topmost window whose WM_CLASS class (or else
  // instance) is `app_name`.
  std::expected<void, std::string> activate(std::string_view app_name);
  // Releases whichever of Super, Shift, Control and Alt are held, waits 30 ms, types the active
  // window's paste: Ctrl+Shift+V in a terminal emulator, else Ctrl+V.
  std::expected<void, std::string> paste();

 private:
  explicit X11Desktop(Display* display);
  Atom atom(const char* name);
  bool active_window_is_terminal();

  Display* display_;
  XErrorTrap trap_;
};

}  // namespace quillmere
