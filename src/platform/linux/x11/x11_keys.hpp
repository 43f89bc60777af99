#pragma once
// Accelerators in X terms: the key code the key sits on and the modifier mask of the modifiers,
// with the Alt, Super and Num Lock bits read from the server's modifier map. Keys the page names
// by their place (letters, digits, the punctuation of a US keyboard) are found by their XKB key
// name, so they stay on the same physical key whatever the layout; keys named by meaning (F-keys,
// Escape, arrows, ...) and characters a US keyboard lacks are found by their keysym.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <X11/Xlib.h>

#include "platform/hotkey_accelerator.hpp"

namespace quillmere {

struct ModifierBits {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;

  unsigned mask_of(const Accelerator& accelerator) const;
  // The bits that tell shortcuts apart; lock keys are not among them.
  unsigned significant() const { return ShiftMask | ControlMask | alt | super; }
};

ModifierBits read_modifier_bits(Display* display);

// The key codes of the keyboard by XKB key name ("AD01" -> 24 with evdev key codes).
using KeyCodesByName = std::map<std::string, KeyCode, std::less<>>;

KeyCodesByName read_key_names(Display* display);

// The XKB name of the key that gives the accelerator's key on a US keyboard, at the level its
// Shift asks for when there is a choice ("AD01" for "Q", "AB08" for "," and for Shift with "<",
// "LSGT" for "<" alone); none for keys named by meaning and characters a US keyboard lacks.
std::optional<std::string_view> us_key_name_of(const Accelerator& accelerator);

// NoSymbol when the key has no keysym. Characters give their lower-case keysym, the one a
// keyboard carries first.
KeySym keysym_of(const Accelerator& accelerator);

// The key code to grab for the accelerator: by place when it has one on this keyboard, else by
// keysym; 0 when no key fits.
KeyCode keycode_of(Display* display, const KeyCodesByName& names, const Accelerator& accelerator);

}  // namespace quillmere
