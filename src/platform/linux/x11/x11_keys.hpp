#pragma once
// Accelerators in X terms: the keysym of the key and the modifier mask of the modifiers, with the
// Alt, Super and Num Lock bits read from the server's modifier map.

#include <X11/Xlib.h>

#include "hotkey/hotkey_accelerator.hpp"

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

// NoSymbol when the key has no keysym.
KeySym keysym_of(const Accelerator& accelerator);

}  // namespace quillmere
