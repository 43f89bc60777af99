#pragma once
// Terminal emulators take Ctrl+V as a literal character and paste with Ctrl+Shift+V; they are
// told apart from other windows by WM_CLASS.

#include <string_view>

namespace quillmere {

// Whether a window of this WM_CLASS instance and class is a terminal emulator; case is ignored.
bool is_terminal_emulator(std::string_view instance, std::string_view app_class);

}  // namespace quillmere
