#include "notifications/notifications_text.hpp"

#include <cstddef>

namespace quillmere::notifications {
namespace {

constexpr std::size_t max_body_characters = 100;

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string transcription_body(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    if (characters == max_body_characters) return std::string(text.substr(0, i)) + "...";
    ++characters;
  }
  return std::string(text);
}

std::string update_available_body(std::string_view version) {
  return "Version " + std::string(version) + " is ready to install.";
}

}  // namespace quillmere::notifications
