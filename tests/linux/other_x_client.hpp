#pragma once
// A second X client, for grabs that belong to another application.

#include <memory>

#include <X11/Xlib.h>

#include "platform/linux/x11/x11_error_trap.hpp"

namespace quillmere::test {

class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)), trap_(std::make_unique<XErrorTrap>(display_)) {}
  ~OtherClient() {
    trap_.reset();
    XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  KeyCode keycode(KeySym keysym) { return XKeysymToKeycode(display_, keysym); }
  // Whether the grab went through.
  bool grab(KeySym keysym, unsigned mask) {
    XGrabKey(display_, keycode(keysym), mask, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    return trap_->sync() == Success;
  }
  void ungrab(KeySym keysym, unsigned mask) {
    XUngrabKey(display_, keycode(keysym), mask, DefaultRootWindow(display_));
    trap_->sync();
  }
  // Whether the combination is free: a grab of it goes through, and is let go at once.
  bool is_free(KeySym keysym, unsigned mask) {
    if (!grab(keysym, mask)) return false;
    ungrab(keysym, mask);
    return true;
  }
  Display* display() const { return display_; }

 private:
  Display* display_;
  std::unique_ptr<XErrorTrap> trap_;
};

}  // namespace quillmere::test
