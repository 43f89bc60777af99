/*
 * Parses accelerator text by splitting off the key at the last '+' (or at a trailing "++"),
 * turning each modifier name into a bit, and rewriting the key to one canonical spelling: a named
 * key as listed, "F1" to "F24", or an uppercased ASCII letter. Because case and order are
 * normalized, "shift+ctrl+a" and "Ctrl+Shift+A" give equal Accelerators, and to_string writes both
 * as "Ctrl+Shift+A".
 */
#include "platform/hotkey_accelerator.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace quillmere {
namespace {

// This order is the order in which to_string writes the modifiers.
constexpr std::array<std::pair<std::string_view, Modifier>, 4> modifier_names{
    {{"Ctrl", Modifier::Ctrl}, {"Alt", Modifier::Alt}, {"Shift", Modifier::Shift}, {"Cmd", Modifier::Cmd}}};

constexpr std::array<std::string_view, 26> key_names{"Space",
                                                     "Escape",
                                                     "Enter",
                                                     "Tab",
                                                     "Backspace",
                                                     "Delete",
                                                     "Insert",
                                                     "Home",
                                                     "End",
                                                     "PageUp",
                                                     "PageDown",
                                                     "Up",
                                                     "Down",
                                                     "Left",
                                                     "Right",
                                                     "Pause",
                                                     "PrintScreen",
                                                     "ScrollLock",
                                                     "ContextMenu",
                                                     "AudioVolumeUp",
                                                     "AudioVolumeDown",
                                                     "AudioVolumeMute",
                                                     "MediaPlayPause",
                                                     "MediaStop",
                                                     "MediaTrackNext",
                                                     "MediaTrackPrevious"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // Folds ASCII letters only; any other byte, including each byte of a multi-byte character, must
  // match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<Modifier> modifier_named(std::string_view name) {
  for (auto [text, modifier] : modifier_names)
    if (same_ignoring_case(name, text)) return modifier;
  return std::nullopt;
}

// The one code point that `text` encodes in UTF-8, or none when it is not exactly one valid one.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t smallest = 0;
  // A byte below 0x80 is a whole ASCII character and must be the only byte.
  if (lead < 0x80) return text.size() == 1 ? std::optional<char32_t>(lead) : std::nullopt;
  // The lead byte gives the sequence length and its own payload bits. smallest is the least value
  // that length may encode, and it is used below to refuse overlong forms.
  if ((lead & 0xE0) == 0xC0)
    length = 2, point = lead & 0x1Fu, smallest = 0x80;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, point = lead & 0x0Fu, smallest = 0x800;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, point = lead & 0x07u, smallest = 0x10000;
  else
    return std::nullopt;
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for "é" (C3 A9), point starts at 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9.
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  // Refuses overlong encodings, values beyond Unicode and UTF-16 surrogates.
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  return point;
}

// Space (0x20) counts as a control here, so a space key is accepted only by its name "Space".
bool is_control(char32_t point) { return point <= 0x20 || (point >= 0x7F && point <= 0x9F); }

std::expected<std::string, std::string> canonical_key(std::string_view key) {
  // Named keys are tried first, so "space" becomes "Space" instead of failing as a multi-character
  // text.
  for (auto name : key_names)
    if (same_ignoring_case(key, name)) return std::string(name);
  if (key.size() > 1 && (key[0] == 'F' || key[0] == 'f')) {
    // function_key_number accepts only an uppercase F, so a lowercase one is replaced first: "f13"
    // becomes "F13".
    if (auto number = function_key_number(std::string("F").append(key.substr(1)))) return "F" + std::to_string(*number);
  }
  if (auto point = single_code_point(key); point && !is_control(*point)) {
    // Only ASCII letters are uppercased; "é" and "," stay as given.
    if (*point >= 'a' && *point <= 'z') return std::string(1, static_cast<char>(*point - 'a' + 'A'));
    return std::string(key);
  }
  // A lone modifier such as "Shift" gets its own message instead of "unknown key".
  if (modifier_named(key)) return std::unexpected("the shortcut has no key after its modifiers");
  return std::unexpected("unknown key '" + std::string(key) + "'");
}

// `names`: modifier names joined by '+'.
std::expected<std::uint8_t, std::string> modifiers_named(std::string_view names) {
  // Walks the '+'-separated names from left to right. An empty name, an unknown one or a repeated
  // one ends the walk with an error: "Ctrl++A" leaves "Ctrl+" here, and its empty last name is
  // refused.
  std::uint8_t modifiers = 0;
  for (;;) {
    const auto plus = names.find('+');
    const auto name = names.substr(0, plus);
    if (name.empty()) return std::unexpected("the shortcut has an empty name before '+'");
    const auto modifier = modifier_named(name);
    if (!modifier) return std::unexpected("'" + std::string(name) + "' is not a modifier (Ctrl, Alt, Shift, Cmd)");
    const auto bit = static_cast<std::uint8_t>(*modifier);
    // The bit test catches repeats whatever their case: "Ctrl+ctrl+A" fails here.
    if (modifiers & bit) return std::unexpected("'" + std::string(name) + "' is given twice");
    modifiers |= bit;
    if (plus == std::string_view::npos) return modifiers;
    names.remove_prefix(plus + 1);
  }
}

}  // namespace

std::string Accelerator::to_string() const {
  std::string text;
  for (auto [name, modifier] : modifier_names)
    if (has(modifier)) text.append(name).push_back('+');
  return text + key;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::unexpected("the shortcut is empty");
  std::string_view modifier_part;
  std::string_view key_part;
  // "+" alone is the plus key with no modifiers; "++" reaches the next branch with an empty
  // modifier part and is refused there.
  if (text == "+") {
    key_part = text;
  } else if (text.ends_with("++")) {  // the plus key after a separator
    modifier_part = text.substr(0, text.size() - 2);
    key_part = "+";
    if (modifier_part.empty()) return std::unexpected("the shortcut has an empty name before '+'");
  } else if (auto last = text.rfind('+'); last != std::string_view::npos) {
    modifier_part = text.substr(0, last);
    key_part = text.substr(last + 1);
    if (key_part.empty()) return std::unexpected("the shortcut has no key after its last '+'");
  } else {
    key_part = text;
  }

  Accelerator accelerator;
  // A key part shorter than the text means a '+' separated modifiers from it, and only then are
  // modifiers read.
  if (key_part.size() < text.size()) {
    auto modifiers = modifiers_named(modifier_part);
    if (!modifiers) return std::unexpected(modifiers.error());
    accelerator.modifiers = *modifiers;
  }
  auto key = canonical_key(key_part);
  if (!key) return std::unexpected(key.error());
  accelerator.key = std::move(*key);
  return accelerator;
}

std::span<const std::string_view> named_keys() { return key_names; }

std::optional<unsigned> function_key_number(std::string_view key) {
  // Refuses a leading zero ("F0", "F01") and more than two digits, so only "F1" to "F24" pass;
  // from_chars must also use up every remaining character.
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') return std::nullopt;
  unsigned number = 0;
  auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), number);
  if (error != std::errc() || end != key.data() + key.size() || number < 1 || number > 24) return std::nullopt;
  return number;
}

std::optional<char32_t> character_key(std::string_view key) {
  // Follows the same rule as the character case of canonical_key, so it gives a code point for
  // canonical keys such as "A" or "," and none for named keys such as "Space".
  auto point = single_code_point(key);
  if (!point || is_control(*point)) return std::nullopt;
  return point;
}

}  // namespace quillmere
