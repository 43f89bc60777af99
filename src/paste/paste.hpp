#pragma once
// Delivering text: the clipboard, the frontmost application, the paste keystroke, and the
// clipboard saved before an automatic paste and written back after it. Every operation blocks;
// the engine runs them on the blocking pool.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"

namespace quillmere {

struct ClipboardSnapshot {
  struct Files {
    std::vector<std::string> paths;
    friend bool operator==(const Files&, const Files&) = default;
  };
  struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;  // RGBA, rows top to bottom
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };

  std::variant<Files, Image, Text, Empty> content = Empty{};
  friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};

// Advanced by every delivery that saved the clipboard; a restore happens only while the counter
// still holds that delivery's own number, so it never overwrites a later delivery's text.
inline std::atomic<std::uint64_t> CLIPBOARD_SESSION{0};

namespace paste {

std::expected<void, std::string> set_clipboard(const AppHandle& app, std::string_view text);
std::expected<std::string, std::string> get_active_app_name(const AppHandle& app);
std::expected<void, std::string> paste_to_active_app(const AppHandle& app, std::string_view app_name);
bool clipboard_still_ours(const AppHandle& app, std::string_view expected);
ClipboardSnapshot capture_clipboard_snapshot(const AppHandle& app);
std::expected<void, std::string> restore_clipboard_snapshot(const AppHandle& app, ClipboardSnapshot snapshot);

}  // namespace paste
}  // namespace quillmere
