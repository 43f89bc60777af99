#pragma once
// Trimming of Unicode white space (the White_Space property), as names and answers from other
// programs arrive with line ends, no-break spaces or ideographic spaces around them.

#include <string_view>

namespace quillmere {

// `text` without the white space at both ends. Bytes that are not valid UTF-8 count as text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillmere
