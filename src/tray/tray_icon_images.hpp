#pragma once
// The still tray pictures of icons/, decoded from PNG into RGBA when the program is built.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/rgba_image.hpp"
#include "tray/tray_icon.hpp"

namespace quillmere {

namespace embedded {

struct EmbeddedRgba {
  std::string_view file_name;
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> pixels;
};

extern const std::span<const EmbeddedRgba> tray_icon_images;

}  // namespace embedded

namespace tray {

// The embedded picture of `icon`; a picture that was not embedded whole is a fatal error.
RgbaImage load_tray_icon(const StillTrayIcon& icon);

}  // namespace tray

}  // namespace quillmere
