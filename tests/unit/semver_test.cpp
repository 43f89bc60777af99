/*
 * Checks version parsing and ordering against semantic versioning. A valid version has exactly
 * three numeric parts with no leading zeros, plus optional pre-release and build parts that must
 * not be empty. In precedence a pre-release sorts before its release, and build data is ignored.
 */
#include <gtest/gtest.h>

#include "util/semver.hpp"

namespace quillmere {
namespace {

TEST(Semver, ParsesOnlySemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1.2.3", true},
      {"0.0.0", true},
      {"10.20.30-rc.1", true},
      {"1.0.0-alpha+build.5", true},
      {"1.0.0+20260105", true},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.3-", false},
      {"1.2.3-01", false},
      {"1.2.3+", false},
      {"v1.2.3", false},
      {"", false},
      {"1.2.x", false},
      {"1.2.3-a..b", false},
      {"99999999999999999999.0.0", false},
  };
  // Only validity is checked here; a number too large to hold fails to parse.
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
}

TEST(Semver, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    // Numeric identifiers compare as numbers, so beta.2 sorts before beta.11 and 1.10.0 sorts
    // after 1.1.0.
    EXPECT_LT(*parse_version(ascending[i]), *parse_version(ascending[i + 1])) << ascending[i];
  }
  // Build metadata after the plus sign does not affect equality.
  EXPECT_EQ(*parse_version("1.2.3+a"), *parse_version("1.2.3+b"));
}

}  // namespace
}  // namespace quillmere
