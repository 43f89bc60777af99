#pragma once
// One virtual keyboard for the process's life, carrying the user's whole keymap: the seat's own
// when it has a keyboard, else xkbcommon's default from the environment (XKB_DEFAULT_LAYOUT…).
// A small keymap of its own would replace the seat's and lose the user's next key press.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/wayland/wayland_connection.hpp"

struct zwp_virtual_keyboard_v1;

namespace quillmere {

class WaylandVirtualKeyboard {
 public:
  enum class Failure { unavailable, refused, failed };
  struct Error {
    Failure failure;
    std::string message;
  };

  // Null-free: an error when the compositor offers no virtual keyboard or refuses this client.
  static std::expected<std::unique_ptr<WaylandVirtualKeyboard>, Error> create(
      std::shared_ptr<WaylandConnection> connection);
  ~WaylandVirtualKeyboard();
  WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
  WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

  // Presses the keys of `keysyms` in order and lets them go in reverse, with the modifier state
  // each press makes; the first key of the keymap's first layout that yields each keysym.
  std::expected<void, Error> press_chord(std::initializer_list<xkb_keysym_t> keysyms);

 private:
  WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection, zwp_virtual_keyboard_v1* keyboard,
                         xkb_keymap* keymap);
  void send_key(xkb_keycode_t key, bool down);

  std::shared_ptr<WaylandConnection> connection_;
  zwp_virtual_keyboard_v1* keyboard_;
  xkb_keymap* keymap_;
  xkb_state* state_;
};

}  // namespace quillmere
