#pragma once
// The System Events scripts that the paste module sends, in one place so that the script runner
// that carries them out on Linux recognises exactly these texts.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::string_view frontmost_app_script =
    "tell application \"System Events\" to get name of first application process whose frontmost is true";

// Releases the modifiers the user may still hold, waits 30 ms, then types Command+V.
inline constexpr std::string_view paste_script =
    "tell application \"System Events\"\n"
    "key up command\n"
    "key up shift\n"
    "key up control\n"
    "key up option\n"
    "delay 0.03\n"
    "key code 9 using {command down}\n"
    "end tell";

// `tell application "<name>" to activate`, the name written as an AppleScript string literal.
std::string activate_script(std::string_view app_name);

// The application name of a script made by `activate_script`; none for any other text.
std::optional<std::string> activated_app_name(std::string_view script);

}  // namespace quillmere
