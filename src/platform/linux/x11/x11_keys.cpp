/*
 * Turns an Accelerator into what an X grab needs: a modifier mask taken from the server's modifier
 * map, and a key code. For a single-character key, the key code comes from that key's place on a
 * US keyboard, looked up by XKB key name in the map that read_key_names() builds, so the shortcut
 * stays on the same physical key under any layout. Other keys, and keys whose place is not found,
 * go through their keysym. Both maps come from the server and must be read again after a mapping
 * change.
 */
#include "platform/linux/x11/x11_keys.hpp"

#include <array>
#include <cstring>
#include <utility>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace quillmere {
namespace {

// Names of keys that have no printable character; keysym_of compares them exactly, case included,
// before trying function keys and characters.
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

// A key of a US (pc105) keyboard by XKB name, with what it gives alone and with Shift, as the
// page names it: letters in upper case at both levels. The main keys come first, so that ">"
// is the period key's; the extra key beside left Shift is the only one that gives "<" alone.
struct UsKey {
  std::string_view name;
  char plain;
  char shifted;
};

constexpr std::array<UsKey, 48> us_keys{{
    {"TLDE", '`', '~'},  {"AE01", '1', '!'},  {"AE02", '2', '@'}, {"AE03", '3', '#'}, {"AE04", '4', '$'},
    {"AE05", '5', '%'},  {"AE06", '6', '^'},  {"AE07", '7', '&'}, {"AE08", '8', '*'}, {"AE09", '9', '('},
    {"AE10", '0', ')'},  {"AE11", '-', '_'},  {"AE12", '=', '+'}, {"AD01", 'Q', 'Q'}, {"AD02", 'W', 'W'},
    {"AD03", 'E', 'E'},  {"AD04", 'R', 'R'},  {"AD05", 'T', 'T'}, {"AD06", 'Y', 'Y'}, {"AD07", 'U', 'U'},
    {"AD08", 'I', 'I'},  {"AD09", 'O', 'O'},  {"AD10", 'P', 'P'}, {"AD11", '[', '{'}, {"AD12", ']', '}'},
    {"AC01", 'A', 'A'},  {"AC02", 'S', 'S'},  {"AC03", 'D', 'D'}, {"AC04", 'F', 'F'}, {"AC05", 'G', 'G'},
    {"AC06", 'H', 'H'},  {"AC07", 'J', 'J'},  {"AC08", 'K', 'K'}, {"AC09", 'L', 'L'}, {"AC10", ';', ':'},
    {"AC11", '\'', '"'}, {"BKSL", '\\', '|'}, {"AB01", 'Z', 'Z'}, {"AB02", 'X', 'X'}, {"AB03", 'C', 'C'},
    {"AB04", 'V', 'V'},  {"AB05", 'B', 'B'},  {"AB06", 'N', 'N'}, {"AB07", 'M', 'M'}, {"AB08", ',', '<'},
    {"AB09", '.', '>'},  {"AB10", '/', '?'},  {"LSGT", '<', '>'},
}};

// The modifier bit (Mod1Mask...) that holds any key producing `keysym`, or 0.
unsigned bit_holding(Display* display, const XModifierKeymap* map, KeySym keysym) {
  // Only the first key code that produces the keysym is looked for. The map has 8 rows (Shift,
  // Lock, Control, Mod1 to Mod5) of max_keypermod key codes each, and the row number is the bit:
  // Num Lock in row 4 gives 16.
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
  // For a keysym that no modifier holds, the ModifierBits default for that bit stays in place.
  if (auto alt = bit_holding(display, map, XK_Alt_L)) bits.alt = alt;
  if (auto super = bit_holding(display, map, XK_Super_L)) bits.super = super;
  if (auto num_lock = bit_holding(display, map, XK_Num_Lock)) bits.num_lock = num_lock;
  XFreeModifiermap(map);
  return bits;
}

KeyCodesByName read_key_names(Display* display) {
  KeyCodesByName codes;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!keyboard) return codes;
  // XKB key names have four characters and are not always ended by a zero, hence strnlen with
  // XkbKeyNameLength; codes with no name are skipped.
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      const char* name = keyboard->names->keys[code].name;
      const std::size_t length = strnlen(name, XkbKeyNameLength);
      if (length > 0) codes.emplace(std::string(name, length), static_cast<KeyCode>(code));
    }
  }
  // Frees the names fetched into the description along with it.
  XkbFreeKeyboard(keyboard, 0, True);
  return codes;
}

std::optional<std::string_view> us_key_name_of(const Accelerator& accelerator) {
  // Only one-character keys have a US position. The first pass wants the character at the level
  // Shift asks for, the second takes the other level. "<" with Shift finds the comma key and "<"
  // alone finds only LSGT; ">" alone falls to the second pass, where the period key comes before
  // LSGT.
  if (accelerator.key.size() != 1) return std::nullopt;
  const char wanted = accelerator.key[0];
  const bool shift = accelerator.has(Modifier::Shift);
  for (const auto& key : us_keys)
    if ((shift ? key.shifted : key.plain) == wanted) return key.name;
  for (const auto& key : us_keys)
    if ((shift ? key.plain : key.shifted) == wanted) return key.name;
  return std::nullopt;
}

KeySym keysym_of(const Accelerator& accelerator) {
  for (auto [name, keysym] : named_keysyms)
    if (accelerator.key == name) return keysym;
  // Function keys are contiguous keysyms from XK_F1: "F5" gives XK_F1 + 4.
  if (auto number = function_key_number(accelerator.key)) return XK_F1 + (*number - 1);
  if (auto point = character_key(accelerator.key)) {
    // Latin-1 keysyms are their code points; every other character has a Unicode keysym.
    const KeySym keysym = *point < 0x100 ? KeySym{*point} : KeySym{0x01000000u | *point};
    KeySym lower = keysym;
    KeySym upper = keysym;
    // Only the lower-case result is kept, so "A" and "a" both give the keysym of a.
    XConvertCase(keysym, &lower, &upper);
    return lower;
  }
  return NoSymbol;
}

KeyCode keycode_of(Display* display, const KeyCodesByName& names, const Accelerator& accelerator) {
  // A US position wins when this keyboard has a key with that XKB name, so on a layout where Y and
  // Z trade places, Ctrl+Z still grabs the key at the US Z position. Otherwise the keysym decides.
  if (auto name = us_key_name_of(accelerator)) {
    if (auto found = names.find(*name); found != names.end()) return found->second;
  }
  return XKeysymToKeycode(display, keysym_of(accelerator));
}

}  // namespace quillmere
