#include <gtest/gtest.h>

#include "util/unicode_trim.hpp"

namespace quillmere {
namespace {

TEST(UnicodeTrim, RemovesWhiteSpaceOfEveryKindAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t\r\nText Editor\n", "Text Editor"},
      {"\u00a0\u3000hello world\u2029\u0085", "hello world"},
      {"in\u00a0side", "in\u00a0side"},
      {"\u200b zero width is no space", "\u200b zero width is no space"},
      {" \u2003 ", ""},
      {"", ""},
      {" \xff\xfe ", "\xff\xfe"},  // not UTF-8: kept as text
      {"caf\xc3", "caf\xc3"},      // a cut sequence at the end
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quillmere
