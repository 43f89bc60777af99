#include "linux/x_keyboard.hpp"

#include <vector>

#include <X11/extensions/XTest.h>

#include "support/command.hpp"

namespace quillmere::test {

void set_keyboard_layout(const std::string& layout) { run_checked({"setxkbmap", layout}); }

void tap_key_code(KeyCode keycode, std::initializer_list<KeySym> modifiers) {
  Display* display = XOpenDisplay(nullptr);
  std::vector<KeyCode> held;
  for (KeySym modifier : modifiers) held.push_back(XKeysymToKeycode(display, modifier));
  for (KeyCode code : held) XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display, keycode, False, CurrentTime);
  for (auto code = held.rbegin(); code != held.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

bool OtherClient::grab_code(KeyCode code, unsigned mask) {
  XGrabKey(display_, code, mask, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  return trap_->sync() == Success;
}

void OtherClient::ungrab_code(KeyCode code, unsigned mask) {
  XUngrabKey(display_, code, mask, DefaultRootWindow(display_));
  trap_->sync();
}

bool OtherClient::finds_taken(KeyCode code, unsigned mask) {
  if (!grab_code(code, mask)) return true;
  ungrab_code(code, mask);
  return false;
}

}  // namespace quillmere::test
