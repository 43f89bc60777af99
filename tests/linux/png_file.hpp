#pragma once
// Reads an 8-bit RGBA, non-interlaced PNG file, the only kind the tray icons are.

#include <png.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rgba_image.hpp"

namespace quillmere::test {

inline std::expected<RgbaImage, std::string> read_rgba_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  // IHDR follows the 8-byte signature and its own 8-byte header: bit depth, colour type,
  // compression, filter and interlace sit at bytes 24 to 28.
  if (bytes.size() < 29) return std::unexpected("not a PNG file: " + path.string());
  if (bytes[24] != 8 || bytes[25] != PNG_COLOR_TYPE_RGBA || bytes[28] != PNG_INTERLACE_NONE) {
    return std::unexpected("not an 8-bit RGBA non-interlaced PNG: " + path.string());
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return std::unexpected(std::string(png.message));
  }
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(std::string(png.message));
  }
  return image;
}

}  // namespace quillmere::test
