/*
 * Types key chords through a virtual keyboard that carries the user's keymap. create runs whole on
 * the connection's thread: it binds the manager and a seat, reads the seat keyboard's keymap or
 * compiles a default one, and hands that keymap to the compositor through a memory file. A round
 * trip then shows whether the compositor refused this client. press_chord maps keysyms to keycodes
 * first, then sends the presses and releases as one job, with the modifier state tracked in
 * state_.
 */
#include "platform/linux/wayland/wayland_virtual_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "virtual-keyboard-unstable-v1-client.h"

namespace quillmere {

namespace {

using Error = WaylandVirtualKeyboard::Error;
using Failure = WaylandVirtualKeyboard::Failure;

struct SeatKeymap {
  bool has_keyboard = false;
  std::optional<std::string> text;
};

// The seat reports its capabilities after a bind; a seat without a keyboard yields no keymap.
void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  static_cast<SeatKeymap*>(data)->has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}
void on_seat_name(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener seat_listener{on_capabilities, on_seat_name};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  // Only an XKB text keymap of positive size is read; any other keymap is ignored.
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      // The text ends with a NUL byte, which the size counts.
      static_cast<SeatKeymap*>(data)->text =
          std::string(static_cast<const char*>(mapped), ::strnlen(static_cast<const char*>(mapped), size));
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
constexpr wl_keyboard_listener keyboard_listener{on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

// The seat's keymap as its keyboard announces it; none when the seat has no keyboard.
std::optional<std::string> seat_keymap(WaylandConnection& connection, wl_seat* seat) {
  SeatKeymap found;
  wl_seat_add_listener(seat, &seat_listener, &found);
  // The first round trip brings the capabilities; without a keyboard no wl_keyboard is made.
  if (!connection.roundtrip() || !found.has_keyboard) return std::nullopt;
  wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard, &keyboard_listener, &found);
  // The second round trip brings the keymap event into found.text.
  connection.roundtrip();
  // release exists from version 3 on; an older keyboard is only destroyed locally.
  if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
  return found.text;
}

// A sealed-size memory file holding `text` and its NUL byte, as the keymap request takes it.
int keymap_file(const std::string& text) {
  const int fd = ::memfd_create("quillmere-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const std::size_t size = text.size() + 1;
  std::size_t written = 0;
  // Loops over short writes; any failed or zero write closes the file and returns -1.
  while (written < size) {
    const ssize_t n = ::write(fd, text.c_str() + written, size - written);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

std::optional<xkb_keycode_t> keycode_of(xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
    const xkb_keysym_t* syms = nullptr;
    // Only layout 0 at level 0 counts, and the lowest keycode wins: lowercase v is found,
    // uppercase V (level 1) is not.
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    for (int i = 0; i < count; ++i) {
      if (syms[i] == keysym) return key;
    }
  }
  return std::nullopt;
}

std::uint32_t now_ms() {
  // Truncated to 32 bits, so the timestamp wraps about every 49.7 days.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::expected<std::unique_ptr<WaylandVirtualKeyboard>, Error> WaylandVirtualKeyboard::create(
    std::shared_ptr<WaylandConnection> connection) {
  // bind, roundtrip and every request below must run on the connection's thread.
  return connection->call([&]() -> std::expected<std::unique_ptr<WaylandVirtualKeyboard>, Error> {
    auto* manager =
        static_cast<zwp_virtual_keyboard_manager_v1*>(connection->bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    // Seat version 5 at most, lowered to what the compositor offers.
    auto* seat = static_cast<wl_seat*>(connection->bind(wl_seat_interface, 5));
    if (manager == nullptr || seat == nullptr) {
      if (manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager);
      if (seat != nullptr) wl_seat_destroy(seat);
      return std::unexpected(Error{Failure::unavailable, "the compositor offers no virtual keyboard"});
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    if (auto text = seat_keymap(*connection, seat)) {
      keymap =
          xkb_keymap_new_from_string(context, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    // A missing or uncompilable seat keymap falls back to xkbcommon's default, taken from the
    // environment.
    if (keymap == nullptr) keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The keymap holds its own reference to the context, so dropping this one is enough.
    xkb_context_unref(context);
    if (keymap == nullptr) {
      zwp_virtual_keyboard_manager_v1_destroy(manager);
      wl_seat_destroy(seat);
      return std::unexpected(Error{Failure::failed, "no keymap could be compiled"});
    }

    auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The keymap is handed over as text, with the seat's layout or the default one.
    const std::string keymap_text = text != nullptr ? text : "";
    std::free(text);
    const int fd = keymap_file(keymap_text);
    if (fd >= 0) {
      // The size counts the trailing NUL, matching what keymap_file wrote.
      zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(keymap_text.size() + 1));
      ::close(fd);
    }
    // Only the keyboard object is kept; the manager and seat proxies are no longer needed once it
    // exists.
    zwp_virtual_keyboard_manager_v1_destroy(manager);
    wl_seat_destroy(seat);
    // A compositor that does not trust this client ends the connection with a protocol error.
    if (!connection->roundtrip() || connection->broken()) {
      xkb_keymap_unref(keymap);
      return std::unexpected(Error{Failure::refused, "the compositor refused a virtual keyboard to this program"});
    }
    // The refusal check comes first, so a refused client reports refused even when the keymap file
    // also failed.
    if (fd < 0) {
      zwp_virtual_keyboard_v1_destroy(keyboard);
      xkb_keymap_unref(keymap);
      return std::unexpected(Error{Failure::failed, "the keymap could not be handed to the compositor"});
    }
    return std::unique_ptr<WaylandVirtualKeyboard>(new WaylandVirtualKeyboard(connection, keyboard, keymap));
  });
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection,
                                               zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap)
    : connection_(std::move(connection)), keyboard_(keyboard), keymap_(keymap), state_(xkb_state_new(keymap)) {}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
  // The proxy is destroyed on the connection's thread, where all of its requests go.
  connection_->call([this] { zwp_virtual_keyboard_v1_destroy(keyboard_); });
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
}

void WaylandVirtualKeyboard::send_key(xkb_keycode_t key, bool down) {
  // Wayland key codes are evdev's, 8 below X11's.
  zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), key - 8,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The local state follows every press so the modifiers sent next match: after Ctrl goes down,
  // depressed mods include Control before v is sent.
  xkb_state_update_key(state_, key, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
}

std::expected<void, Error> WaylandVirtualKeyboard::press_chord(std::initializer_list<xkb_keysym_t> keysyms) {
  std::vector<xkb_keycode_t> keys;
  // Every keysym is resolved before anything is sent, so a missing key leaves no key held down.
  for (const xkb_keysym_t keysym : keysyms) {
    const auto key = keycode_of(keymap_, keysym);
    if (!key) {
      char name[64];
      xkb_keysym_get_name(keysym, name, sizeof name);
      return std::unexpected(Error{Failure::failed, std::string("the keymap has no key for ") + name});
    }
    keys.push_back(*key);
  }
  return connection_->call([&]() -> std::expected<void, Error> {
    for (const auto key : keys) send_key(key, true);
    // Releases go in reverse: Ctrl, Shift, v down, then v, Shift, Ctrl up.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) send_key(*key, false);
    // The round trip makes sure the compositor has taken the keys, and it shows whether the
    // connection broke.
    if (!connection_->roundtrip() || connection_->broken()) {
      return std::unexpected(Error{Failure::failed, "the compositor closed the connection"});
    }
    return {};
  });
}

}  // namespace quillmere
