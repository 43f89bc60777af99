/*
 * Copies an embedded still icon, found by its file name, into an owned RGBA image, and raises a
 * fatal error for an entry that is missing or whose byte count is not width × height × 4.
 */
#include "tray/tray_icon_images.hpp"

#include <algorithm>

#include "util/fatal_error.hpp"

namespace quillmere::tray {

RgbaImage load_tray_icon(const StillTrayIcon& icon) {
  const auto found = std::ranges::find(embedded::tray_icon_images, icon.file_name, &embedded::EmbeddedRgba::file_name);
  if (found == embedded::tray_icon_images.end()) throw FatalError("invalid tray PNG");
  if (found->pixels.size() != std::size_t{found->width} * found->height * 4)
    throw FatalError("failed to decode tray PNG");
  return {found->width, found->height, std::vector<std::uint8_t>(found->pixels.begin(), found->pixels.end())};
}

}  // namespace quillmere::tray
