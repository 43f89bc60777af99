#pragma once
// The keyboard as the user has it on the test display: a layout set with setxkbmap, keys pressed
// through XTest by key code (their place on the keyboard, whatever the layout puts there), and a
// second X client for grabs that belong to another application.

#include <initializer_list>
#include <memory>
#include <string>

#include <X11/Xlib.h>

#include "platform/linux/x11/x11_error_trap.hpp"

namespace quillmere::test {

// Sets the layout ("us", "fr", "de") of the display with setxkbmap; throws when it fails.
void set_keyboard_layout(const std::string& layout);

// A layout for as long as it lives; the US layout again afterwards.
class KeyboardLayout {
 public:
  explicit KeyboardLayout(const std::string& layout) { set_keyboard_layout(layout); }
  ~KeyboardLayout() { set_keyboard_layout("us"); }
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;
};

// Presses and releases the key with `keycode` while the keys giving `modifiers` (XK_Control_L,
// ...) are held.
void tap_key_code(KeyCode keycode, std::initializer_list<KeySym> modifiers);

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
  bool grab(KeySym keysym, unsigned mask) { return grab_code(keycode(keysym), mask); }
  bool grab_code(KeyCode code, unsigned mask);
  void ungrab(KeySym keysym, unsigned mask) { ungrab_code(keycode(keysym), mask); }
  void ungrab_code(KeyCode code, unsigned mask);
  // Whether some other client holds `code` with `mask`, as a failed grab of ours shows.
  bool finds_taken(KeyCode code, unsigned mask);
  Display* display() const { return display_; }

 private:
  Display* display_;
  std::unique_ptr<XErrorTrap> trap_;
};

}  // namespace quillmere::test
