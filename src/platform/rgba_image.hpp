#pragma once
// A picture handed between the core and the platform: rows top to bottom, 4 bytes per pixel
// (r, g, b, a), straight (not premultiplied) alpha.

#include <cstdint>
#include <vector>

namespace quillmere {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace quillmere
