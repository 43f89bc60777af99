/*
 * Draws the tray's five-bar waveform into a new zero-filled, and so transparent, RGBA buffer: each
 * level becomes a half-height about row 22, and each bar a five-pixel column whose end rows lose a
 * pixel on each side. Animation frames take their levels from sine curves, while still icons turn
 * their stored half-heights back into levels.
 */
#include "tray/tray_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quillmere::tray {
namespace {

constexpr int centre_row = 22;
constexpr int last_row = static_cast<int>(tray_icon_size) - 1;

// Capped at 22 before truncation: any larger value draws the same full-height bar, and the
// cap keeps an infinite level out of the integer conversion.
int half_height(float level) {
  float half = level * 44.0f * 0.5f;
  // The negated test also catches NaN, so a NaN, negative or tiny level draws the two-pixel
  // minimum.
  if (!(half >= 2.0f)) half = 2.0f;
  if (half > static_cast<float>(centre_row)) half = static_cast<float>(centre_row);
  return static_cast<int>(half);
}

void paint(RgbaImage& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  image.pixels[at] = r;
  image.pixels[at + 1] = g;
  image.pixels[at + 2] = b;
  image.pixels[at + 3] = 255;
}

}  // namespace

RgbaImage make_waveform_icon(std::uint8_t r, std::uint8_t g, std::uint8_t b, const WaveformLevels& levels) {
  RgbaImage image{tray_icon_size, tray_icon_size,
                  std::vector<std::uint8_t>(std::size_t{tray_icon_size} * tray_icon_size * 4)};
  for (int bar = 0; bar < 5; ++bar) {
    int x0 = 1 + 9 * bar;
    int half = half_height(levels[static_cast<std::size_t>(bar)]);
    int top = centre_row - half;
    // Clamped to row 43: a full bar reaches 22 + 22 = 44, one past the image, while its top at 22
    // - 22 = 0 needs no clamp.
    int bottom = std::min(centre_row + half, last_row);
    for (int y = top; y <= bottom; ++y) {
      bool end_row = y == top || y == bottom;
      for (int x = end_row ? x0 + 1 : x0; x <= (end_row ? x0 + 3 : x0 + 4); ++x) {
        paint(image, x, y, r, g, b);
      }
    }
  }
  return image;
}

WaveformLevels waveform_levels(float t) {
  return {0.2f * std::sin(3.0f * t) + 0.25f, 0.25f * std::sin(4.0f * t + 1.2f) + 0.4f,
          0.3f * std::sin(3.5f * t + 2.4f) + 0.55f, 0.25f * std::sin(4.0f * t + 3.6f) + 0.4f,
          0.2f * std::sin(3.0f * t + 4.8f) + 0.25f};
}

RgbaImage draw_still_tray_icon(const StillTrayIcon& icon) {
  WaveformLevels levels{};
  // Half a row above each target keeps float rounding from truncating one row short.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // For example, 16 gives 16.5 / 22 = 0.75, which half_height turns back into 16.5 and truncates
    // to 16.
    levels[i] = (static_cast<float>(icon.half_heights[i]) + 0.5f) / 22.0f;
  }
  return make_waveform_icon(icon.colour.r, icon.colour.g, icon.colour.b, levels);
}

}  // namespace quillmere::tray
