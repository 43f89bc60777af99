#pragma once
// The system clipboard: plain text, an RGBA image or a file list. Every write replaces the whole
// content; each call stands alone.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rgba_image.hpp"

namespace quillmere {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Whether the clipboard can be used at all; the error says why not.
  virtual std::expected<void, std::string> open() = 0;

  // Each read fails when the clipboard holds nothing of that kind.
  virtual std::expected<std::string, std::string> get_text() = 0;
  virtual std::expected<RgbaImage, std::string> get_image() = 0;
  virtual std::expected<std::vector<std::filesystem::path>, std::string> get_files() = 0;

  virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
  virtual std::expected<void, std::string> set_image(const RgbaImage& image) = 0;
  // The paths must be absolute.
  virtual std::expected<void, std::string> set_files(std::span<const std::filesystem::path> paths) = 0;
};

}  // namespace quillmere
