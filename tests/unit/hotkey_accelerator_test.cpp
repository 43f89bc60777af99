/*
 * Tests parse_accelerator, which turns texts such as "Ctrl+Shift+Space" into a modifier bitmask
 * plus a key name. It also covers the reasons given for rejecting a text, to_string writing the
 * modifiers back in the fixed order Ctrl, Alt, Shift, Cmd, and the function_key_number and
 * character_key helpers. Parsing normalizes spelling: modifier names may be in any case and order,
 * letters and function keys are uppercased, and named keys take their canonical form, so "f13"
 * becomes "F13".
 */
#include <gtest/gtest.h>

#include "platform/hotkey_accelerator.hpp"

namespace quillmere {
namespace {

TEST(HotkeyAccelerator, ParsesWhatTheShortcutFieldBuildsAndTheDefaults) {
  struct Case {
    std::string_view text;
    std::uint8_t modifiers;
    std::string_view key;
  };
  // Modifiers are single bits, so a combination is their bitwise OR in a uint8.
  constexpr auto ctrl = static_cast<std::uint8_t>(Modifier::Ctrl);
  constexpr auto alt = static_cast<std::uint8_t>(Modifier::Alt);
  constexpr auto shift = static_cast<std::uint8_t>(Modifier::Shift);
  constexpr auto cmd = static_cast<std::uint8_t>(Modifier::Cmd);
  // The key is whatever follows the last '+', so "Ctrl++" and "+" alone both name the '+' key.
  // "Shift+Ctrl+a" shows that modifier order is free and the letter comes back uppercased.
  const Case cases[] = {
      {"Ctrl+Shift+Space", ctrl | shift, "Space"},  // the record key's default
      {"Escape", 0, "Escape"},                      // the cancel key's default
      {"Alt+Cmd+Up", alt | cmd, "Up"},
      {"Ctrl+Alt+Shift+Cmd+PageDown", ctrl | alt | shift | cmd, "PageDown"},
      {"Ctrl+A", ctrl, "A"},
      {"Ctrl+7", ctrl, "7"},
      {"F5", 0, "F5"},
      {"Shift+F24", shift, "F24"},
      {"Ctrl+,", ctrl, ","},
      {"Ctrl+Shift+_", ctrl | shift, "_"},
      {"Ctrl+Ö", ctrl, "Ö"},
      {"Ctrl++", ctrl, "+"},
      {"+", 0, "+"},
      {"Cmd+AudioVolumeUp", cmd, "AudioVolumeUp"},
      {"ctrl+shift+space", ctrl | shift, "Space"},
      {"Shift+Ctrl+a", ctrl | shift, "A"},
      {"f13", 0, "F13"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(HotkeyAccelerator, EveryTableKeyOfTheShortcutFieldIsKnown) {
  // Every named key must keep its exact spelling when parsed.
  for (auto key : {"Space", "Escape", "Enter", "Tab", "Backspace", "PrintScreen", "Delete", "Insert", "Home", "End",
                   "PageUp", "PageDown", "Up", "Down", "Left", "Right", "Pause", "ScrollLock"}) {
    auto parsed = parse_accelerator(std::string("Ctrl+") + key);
    ASSERT_TRUE(parsed) << key << ": " << parsed.error();
    EXPECT_EQ(parsed->key, key);
  }
}

TEST(HotkeyAccelerator, RejectsWithAReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The duplicate check ignores case, and its message quotes the repeated spelling. Spaces are not
  // trimmed, function keys run only from F1 to F24, and a key that is not valid UTF-8 is echoed
  // byte for byte.
  const Case cases[] = {
      {"", "the shortcut is empty"},
      {"Ctrl+", "the shortcut has no key after its last '+'"},
      {"Ctrl+Shift", "the shortcut has no key after its modifiers"},
      {"Shift", "the shortcut has no key after its modifiers"},
      {"+Space", "the shortcut has an empty name before '+'"},
      {"Ctrl++Space", "the shortcut has an empty name before '+'"},
      {"++", "the shortcut has an empty name before '+'"},
      {"Hyper+Space", "'Hyper' is not a modifier (Ctrl, Alt, Shift, Cmd)"},
      {"Ctrl+A+B", "'A' is not a modifier (Ctrl, Alt, Shift, Cmd)"},
      {"Ctrl+ctrl+A", "'ctrl' is given twice"},
      {"Ctrl+F25", "unknown key 'F25'"},
      {"Ctrl+F0", "unknown key 'F0'"},
      {"Ctrl+Foo", "unknown key 'Foo'"},
      {" Ctrl+A", "' Ctrl' is not a modifier (Ctrl, Alt, Shift, Cmd)"},
      {"Ctrl+\t", "unknown key '\t'"},
      {"Ctrl+\xC3", "unknown key '\xC3'"},          // cut-off UTF-8
      {"Ctrl+\xC0\xAF", "unknown key '\xC0\xAF'"},  // overlong slash
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(HotkeyAccelerator, WritesModifiersInTheFieldsOrder) {
  for (auto [text, written] :
       {std::pair{"Cmd+Shift+Alt+Ctrl+Up", "Ctrl+Alt+Shift+Cmd+Up"}, std::pair{"shift+ctrl+space", "Ctrl+Shift+Space"},
        std::pair{"Ctrl++", "Ctrl++"}, std::pair{"Escape", "Escape"}}) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), written);
    // Writing out and parsing again yields the same accelerator, so the written form is stable.
    EXPECT_EQ(parse_accelerator(parsed->to_string()), parsed);
  }
}

TEST(HotkeyAccelerator, TellsFunctionKeysAndCharactersApart) {
  EXPECT_EQ(function_key_number("F1"), 1u);
  EXPECT_EQ(function_key_number("F24"), 24u);
  EXPECT_EQ(function_key_number("F"), std::nullopt);
  EXPECT_EQ(function_key_number("A"), std::nullopt);
  EXPECT_EQ(character_key("F"), U'F');
  EXPECT_EQ(character_key("Ö"), U'Ö');
  // Any single code point counts as a character key, including ones outside ASCII.
  EXPECT_EQ(character_key("€"), U'€');
  EXPECT_EQ(character_key("F1"), std::nullopt);
  // A plain space is not a character key; it is only accepted under its name, Space.
  EXPECT_EQ(character_key(" "), std::nullopt);
}

}  // namespace
}  // namespace quillmere
