#pragma once
// Accelerator strings ("Ctrl+Shift+Space", "Escape", "Alt+Cmd+Up") parsed into a modifier set and
// one canonical key name. Cmd is the Super key on Linux.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere {

enum class Modifier : std::uint8_t { Ctrl = 1, Alt = 2, Shift = 4, Cmd = 8 };

struct Accelerator {
  std::uint8_t modifiers = 0;  // bits of Modifier
  // "Space", "Up", "F13", "A", "7", "," ...: a named key, a function key or one character.
  std::string key;

  bool has(Modifier modifier) const { return (modifiers & static_cast<std::uint8_t>(modifier)) != 0; }
  // The accelerator in the page's form: modifiers in the order Ctrl, Alt, Shift, Cmd.
  std::string to_string() const;

  friend auto operator<=>(const Accelerator&, const Accelerator&) = default;
};

// Modifier and key names are matched without regard to ASCII case; modifiers may come in any
// order but only once. "Ctrl++" is Ctrl with the plus key.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The keys known by name (besides F1-F24, letters, digits and other single characters).
std::span<const std::string_view> named_keys();

// 13 for "F13"; none for anything that is not F1-F24.
std::optional<unsigned> function_key_number(std::string_view key);

// The code point of a key that is one character ("A", "7", ","); none otherwise.
std::optional<char32_t> character_key(std::string_view key);

}  // namespace quillmere
