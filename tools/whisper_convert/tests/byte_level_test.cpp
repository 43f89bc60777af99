#include <gtest/gtest.h>

#include "byte_level.hpp"
#include "synthetic_model.hpp"

namespace quillmere::whisper_convert {
namespace {

TEST(ByteLevel, EveryByteComesBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    all += one;
    EXPECT_EQ(decode_byte_level(testing::encode_byte_level(one)), one) << "byte " << byte;
  }
  EXPECT_EQ(decode_byte_level(testing::encode_byte_level(all)), all);
}

TEST(ByteLevel, DecodesTokensAsTheTokenizerWritesThem) {
  struct Case {
    const char* token;
    std::string bytes;
  };
  const Case cases[] = {
      {"\xC4\xA0Hello", " Hello"},         // Ġ is the space
      {"\xC4\x8A", "\n"},                  // Ċ the newline
      {"\xC3\x83\xC2\xA9", "\xC3\xA9"},    // Ã© the two bytes of é
      {"\xC4\x80", std::string(1, '\0')},  // Ā the first byte that is not printable
      {"\xC5\x83", "\xAD"},                // Ń the last one, the soft hyphen
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_byte_level(c.token), c.bytes) << c.token;
}

TEST(ByteLevel, RefusesCharactersOutsideTheAlphabet) {
  for (const char* token :
       {"a\tb", " x", "\xC5\x84", "\xE2\x82\xAC", "\xC1\x81", "ab\xC4", "\xC4\x41", "\x7F", "\xC2\xA0", "\xC2\xAD"}) {
    const auto decoded = decode_byte_level(token);
    ASSERT_FALSE(decoded) << token;
    EXPECT_NE(decoded.error().find("outside the byte-level alphabet"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmere::whisper_convert
