/*
 * Decides whether a window's WM_CLASS pair names a terminal emulator by comparing each non-empty
 * half, ignoring ASCII case, against a fixed table. The class is tried before the instance, and a
 * match on either one is enough.
 */
#include "platform/linux/x11/terminal_emulators.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillmere {
namespace {

// WM_CLASS names, lower case, of the terminal emulators whose paste is Ctrl+Shift+V. xterm and
// urxvt are not here: they paste with other keys.
constexpr std::array<std::string_view, 21> terminal_classes{"alacritty",
                                                            "foot",
                                                            "gnome-terminal",
                                                            "gnome-terminal-server",
                                                            "guake",
                                                            "kgx",
                                                            "kitty",
                                                            "konsole",
                                                            "lxterminal",
                                                            "mate-terminal",
                                                            "org.gnome.console",
                                                            "org.wezfurlong.wezterm",
                                                            "qterminal",
                                                            "roxterm",
                                                            "sakura",
                                                            "terminator",
                                                            "terminology",
                                                            "tilda",
                                                            "tilix",
                                                            "xfce4-terminal",
                                                            "yakuake"};

// Equal only when the lengths match and each pair of chars lowers to the same value. The cast to
// unsigned char keeps bytes above 127 out of tolower's negative range. Bytes that tolower leaves
// alone must match exactly, so "Kitty" matches "kitty" but other letters match only byte for byte.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A linear scan over the table; the first entry that matches ends it.
bool listed(std::string_view name) {
  return std::ranges::any_of(terminal_classes,
                             [&](std::string_view known) { return equal_ignoring_case(known, name); });
}

}  // namespace

// Example: instance "gnome-terminal-server" with class "Gnome-terminal" matches on the class
// already, while instance "xterm" with class "XTerm" matches neither and gets plain Ctrl+V.
bool is_terminal_emulator(std::string_view instance, std::string_view app_class) {
  return (!app_class.empty() && listed(app_class)) || (!instance.empty() && listed(instance));
}

}  // namespace quillmere
