#pragma once
// The standard texts of HTTP status codes.

#include <string>
#include <string_view>

namespace quillmere {

// The standard reason phrase of a status code ("Not Found"), or empty when it has none.
std::string_view http_reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(int status);

}  // namespace quillmere
