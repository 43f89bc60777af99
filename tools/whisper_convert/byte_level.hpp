#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::whisper_convert {

// Undoes GPT-2's byte-level form, in which every byte of a token is written as one printable
// character: the printable Latin-1 bytes as themselves, the others as U+0100 onwards in order.
std::expected<std::string, std::string> decode_byte_level(std::string_view token);

}  // namespace quillmere::whisper_convert
