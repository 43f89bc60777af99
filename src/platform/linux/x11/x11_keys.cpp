#include "platform/linux/x11/x11_keys.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace quillmere {
namespace {

constexpr std::array<std::pair<std::string_view, KeySym>, 26> named_keysyms{
    {{"Space", XK_space},
     {"Escape", XK_Escape},
     {"Enter", XK_Return},
     {"Tab", XK_Tab},
     {"Backspace", XK_BackSpace},
     {"Delete", XK_Delete},
     {"Insert", XK_Insert},
     {"Home", XK_Home},
     {"End", XK_End},
     {"PageUp", XK_Prior},
     {"PageDown", XK_Next},
     {"Up", XK_Up},
     {"Down", XK_Down},
     {"Left", XK_Left},
     {"Right", XK_Right},
     {"Pause", XK_Pause},
     {"PrintScreen", XK_Print},
     {"ScrollLock", XK_Scroll_Lock},
     {"ContextMenu", XK_Menu},
     {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
     {"AudioVolumeDown", XF86XK_AudioLowerVolume},
     {"AudioVolumeMute", XF86XK_AudioMute},
     {"MediaPlayPause", XF86XK_AudioPlay},
     {"MediaStop", XF86XK_AudioStop},
     {"MediaTrackNext", XF86XK_AudioNext},
     {"MediaTrackPrevious", XF86XK_AudioPrev}}};

// The modifier bit (Mod1Mask...) that holds any key producing `keysym`, or 0.
unsigned bit_holding(Display* display, const XModifierKeymap* map, KeySym keysym) {
  const KeyCode wanted = XKeysymToKeycode(display, keysym);
  if (wanted == 0) return 0;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[modifier * map->max_keypermod + i] == wanted) return 1u << modifier;
  return 0;
}

}  // namespace

unsigned ModifierBits::mask_of(const Accelerator& accelerator) const {
  unsigned mask = 0;
  if (accelerator.has(Modifier::Ctrl)) mask |= ControlMask;
  if (accelerator.has(Modifier::Alt)) mask |= alt;
  if (accelerator.has(Modifier::Shift)) mask |= ShiftMask;
  if (accelerator.has(Modifier::Cmd)) mask |= super;
  return mask;
}

ModifierBits read_modifier_bits(Display* display) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return bits;
  if (auto alt = bit_holding(display, map, XK_Alt_L)) bits.alt = alt;
  if (auto super = bit_holding(display, map, XK_Super_L)) bits.super = super;
  if (auto num_lock = bit_holding(display, map, XK_Num_Lock)) bits.num_lock = num_lock;
  XFreeModifiermap(map);
  return bits;
}

KeySym keysym_of(const Accelerator& accelerator) {
  for (auto [name, keysym] : named_keysyms)
    if (accelerator.key == name) return keysym;
  if (auto number = function_key_number(accelerator.key)) return XK_F1 + (*number - 1);
  if (auto point = character_key(accelerator.key)) {
    if (*point >= 'A' && *point <= 'Z') return *point - 'A' + 'a';
    // Latin-1 keysyms are their code points; every other character has a Unicode keysym.
    return *point < 0x100 ? KeySym{*point} : KeySym{0x01000000u | *point};
  }
  return NoSymbol;
}

}  // namespace quillmere
