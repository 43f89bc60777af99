/*
 * Tests the 44×44 RGBA waveform tray icon by reading each of its five bars back from the pixels
 * with bar_shape and comparing row extents rather than raw bytes. They cover how levels map to bar
 * heights, including out-of-range and non-finite levels, the animation's first frame, and the half
 * heights of the still icons.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tray/tray_icon.hpp"

namespace quillmere::tray {
namespace {

// top and bottom stay -1 when the bar's middle column has no painted pixel; the flags start true
// and are cleared by any pixel that does not match.
struct BarShape {
  int top = -1;
  int bottom = -1;
  bool end_rows_narrower = true;
  bool other_pixels_clear = true;
};

// Reads bar `bar` back out of the image: its rows, and whether its shape is the one drawn.
BarShape bar_shape(const RgbaImage& image, int bar, Rgb colour) {
  BarShape shape;
  // Bars are 5 pixels wide with a 9-pixel pitch: bar 0 spans x 1 to 5, and bar 4 spans x 37 to 41.
  int x0 = 1 + 9 * bar;
  auto pixel = [&](int x, int y) {
    auto at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    return std::array{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
  };
  const std::array<std::uint8_t, 4> painted{colour.r, colour.g, colour.b, 255};
  const std::array<std::uint8_t, 4> clear{0, 0, 0, 0};
  for (int y = 0; y < 44; ++y) {
    if (pixel(x0 + 2, y) != painted) continue;
    if (shape.top < 0) shape.top = y;
    shape.bottom = y;
  }
  for (int y = 0; y < 44; ++y) {
    // One clear column on each side of the bar is checked too.
    for (int x = x0 - 1; x <= x0 + 5; ++x) {
      if (x < 0 || x >= 44) continue;
      bool inside = y >= shape.top && y <= shape.bottom && x >= x0 && x <= x0 + 4;
      bool end_row = y == shape.top || y == shape.bottom;
      // The four corner pixels of a bar must be clear, which gives its end rows fewer painted
      // pixels.
      bool corner = end_row && (x == x0 || x == x0 + 4);
      auto expected = inside && !corner ? painted : clear;
      if (pixel(x, y) != expected) {
        (corner ? shape.end_rows_narrower : shape.other_pixels_clear) = false;
      }
    }
  }
  return shape;
}

TEST(TrayIcon, IsA44By44RgbaImage) {
  auto image = make_waveform_icon(1, 2, 3, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_EQ(image.width, 44u);
  EXPECT_EQ(image.height, 44u);
  // 44 × 44 pixels × 4 bytes = 7744.
  EXPECT_EQ(image.pixels.size(), 7744u);
}

TEST(TrayIcon, BarHeightsFollowTheLevels) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float level;
    int top, bottom;
  };
  // The half height is the level times 22, truncated and kept within 2 and 22, around centre row
  // 22. For example, 0.5 gives 11, so rows 11 to 33, and 1 gives 22, with the bottom row clipped
  // to 43. Negative, NaN and minus-infinite levels get the minimum; larger and infinite ones get
  // the maximum.
  const Case cases[] = {
      {0.0f, 20, 24},                                                                     // raised to half 2: five rows
      {-3.0f, 20, 24}, {nan, 20, 24}, {-inf, 20, 24}, {0.5f, 11, 33}, {0.2727f, 17, 27},  // 5.99 truncates to 5
      {1.0f, 0, 43},   {7.0f, 0, 43}, {inf, 0, 43},
  };
  for (const auto& c : cases) {
    auto image = make_waveform_icon(239, 68, 68, {c.level, c.level, c.level, c.level, c.level});
    for (int bar = 0; bar < 5; ++bar) {
      auto shape = bar_shape(image, bar, recording_colour);
      SCOPED_TRACE(testing::Message() << "level " << c.level << " bar " << bar);
      EXPECT_EQ(shape.top, c.top);
      EXPECT_EQ(shape.bottom, c.bottom);
      EXPECT_TRUE(shape.end_rows_narrower);
      EXPECT_TRUE(shape.other_pixels_clear);
    }
  }
}

TEST(TrayIcon, AnimationStartsFromTheKnownLevels) {
  auto levels = waveform_levels(0.0f);
  const std::array expected_levels{0.25f, 0.6330f, 0.7526f, 0.2894f, 0.0508f};
  // The halves are the levels times 22, truncated: 0.7526 gives 16.56, so 16, and the last, 1.12,
  // is raised to the minimum of 2.
  const std::array expected_halves{5, 13, 16, 6, 2};
  auto image = make_waveform_icon(251, 191, 36, levels);
  for (std::size_t bar = 0; bar < 5; ++bar) {
    EXPECT_NEAR(levels[bar], expected_levels[bar], 0.00005f) << "bar " << bar;
    auto shape = bar_shape(image, static_cast<int>(bar), transcribing_colour);
    EXPECT_EQ(22 - shape.top, expected_halves[bar]) << "bar " << bar;
    EXPECT_EQ(shape.bottom - 22, expected_halves[bar]) << "bar " << bar;
  }
}

TEST(TrayIcon, StillIconsHaveTheirHalfHeights) {
  for (const auto& icon : still_tray_icons) {
    auto image = draw_still_tray_icon(icon);
    for (int bar = 0; bar < 5; ++bar) {
      auto shape = bar_shape(image, bar, icon.colour);
      SCOPED_TRACE(testing::Message() << icon.file_name << " bar " << bar);
      EXPECT_EQ(22 - shape.top, icon.half_heights[static_cast<std::size_t>(bar)]);
      EXPECT_TRUE(shape.other_pixels_clear);
    }
  }
}

}  // namespace
}  // namespace quillmere::tray
