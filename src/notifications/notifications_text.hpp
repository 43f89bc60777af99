#pragma once
// Texts of the fixed notifications.

#include <string>
#include <string_view>

namespace quillmere::notifications {

inline constexpr std::string_view product_name = "Quillmere";
inline constexpr std::string_view update_available_title = "Quillmere Update Available";
inline constexpr std::string_view error_title = "Quillmere — Error";
// A click on a notification of this category opens the update window.
inline constexpr std::string_view update_category = "UPDATE";

// The transcribed text cut after its first 100 characters (Unicode scalar values), with "..."
// appended when it was longer.
std::string transcription_body(std::string_view text);

std::string update_available_body(std::string_view version);

}  // namespace quillmere::notifications
