#pragma once
// An RGBA picture as the PNG bytes a clipboard hands between programs, and back.

#include <expected>
#include <string>
#include <string_view>

#include "platform/rgba_image.hpp"

namespace quillmere {

std::expected<std::string, std::string> encode_png(const RgbaImage& image);
std::expected<RgbaImage, std::string> decode_png(std::string_view bytes);

}  // namespace quillmere
