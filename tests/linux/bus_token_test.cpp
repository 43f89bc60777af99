#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/linux/dbus/bus_calls.hpp"

namespace quillmere {
namespace {

TEST(BusToken, TokensAre128RandomBitsThatFitAnObjectPath) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto token = fresh_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("quillmere_[0-9a-f]{32}"))) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 1000u) << "a token came twice";
}

}  // namespace
}  // namespace quillmere
