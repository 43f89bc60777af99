#pragma once
// Language codes as clients send them ("en", "en-US", "zh_Hant").

#include <string>
#include <string_view>

namespace quillmere::backend {

// Letters, digits, "-" and "_", at most 35 characters: anything else is refused before it
// reaches a log line or an answer.
bool is_language_code(std::string_view code);

// The language without its region or script, in lower case: "pt-BR" → "pt", "zh_Hant" → "zh".
std::string primary_language(std::string_view code);

}  // namespace quillmere::backend
