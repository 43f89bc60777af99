#include "byte_level.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "text.hpp"

namespace quillmere::whisper_convert {
namespace {

constexpr bool printable(unsigned byte) {
  return (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

// Code point -> byte, for the 512 code points the form can use; -1 where none maps.
constexpr std::array<int, 512> code_point_to_byte = [] {
  std::array<int, 512> table{};
  table.fill(-1);
  unsigned next = 256;
  for (unsigned byte = 0; byte < 256; ++byte) table[printable(byte) ? byte : next++] = static_cast<int>(byte);
  return table;
}();

// One UTF-8 sequence of at most two bytes (all the form needs) from the front of text.
std::optional<unsigned> next_code_point(std::string_view& text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) {
    text.remove_prefix(1);
    return first;
  }
  if ((first & 0xE0U) != 0xC0U || text.size() < 2) return std::nullopt;
  const auto second = static_cast<unsigned char>(text[1]);
  if ((second & 0xC0U) != 0x80U) return std::nullopt;
  const unsigned code_point = ((first & 0x1FU) << 6U) | (second & 0x3FU);
  if (code_point < 0x80) return std::nullopt;  // overlong
  text.remove_prefix(2);
  return code_point;
}

}  // namespace

std::expected<std::string, std::string> decode_byte_level(std::string_view token) {
  std::string bytes;
  std::string_view rest = token;
  while (!rest.empty()) {
    const std::size_t at = token.size() - rest.size();
    const auto code_point = next_code_point(rest);
    if (!code_point || *code_point >= code_point_to_byte.size() || code_point_to_byte[*code_point] < 0) {
      return std::unexpected(
          concat("token '", token, "' has a character at byte ", at, " outside the byte-level alphabet"));
    }
    bytes.push_back(static_cast<char>(code_point_to_byte[*code_point]));
  }
  return bytes;
}

}  // namespace quillmere::whisper_convert
