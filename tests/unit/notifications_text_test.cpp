#include <gtest/gtest.h>

#include "notifications/notifications_text.hpp"

namespace quillmere::notifications {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(NotificationsText, TranscriptionBodyIsCutAfter100Characters) {
  struct Case {
    std::string text;
    std::string body;
  };
  const Case cases[] = {
      {"", ""},
      {repeat("a", 100), repeat("a", 100)},
      {repeat("a", 101), repeat("a", 100) + "..."},
      {repeat("é", 100), repeat("é", 100)},  // characters, not bytes
      {repeat("é", 101), repeat("é", 100) + "..."},
      {repeat("a", 99) + "🎙️", repeat("a", 99) + "🎙..."},  // U+1F399 U+FE0F: two scalar values
  };
  for (const auto& c : cases) EXPECT_EQ(transcription_body(c.text), c.body) << c.text;
}

TEST(NotificationsText, UpdateBodyCarriesTheVersionUnchanged) {
  EXPECT_EQ(update_available_body("1.4.0-beta"), "Version 1.4.0-beta is ready to install.");
}

}  // namespace
}  // namespace quillmere::notifications
