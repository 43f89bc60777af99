#pragma once
// The tray's five-bar waveform picture, drawn in code so an animation frame needs no file or
// PNG decoding.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/rgba_image.hpp"

namespace quillmere::tray {

inline constexpr std::uint32_t tray_icon_size = 44;

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr Rgb idle_colour{255, 255, 255};
inline constexpr Rgb recording_colour{239, 68, 68};
inline constexpr Rgb transcribing_colour{251, 191, 36};

using WaveformLevels = std::array<float, 5>;

// A 44 x 44 image: bar i spans columns 1 + 9i to 5 + 9i and rows 22 - half to 22 + half, where
// half = level * 22 (at least 2), its top and bottom rows one pixel narrower on each side.
RgbaImage make_waveform_icon(std::uint8_t r, std::uint8_t g, std::uint8_t b, const WaveformLevels& levels);

// The animated bar levels `seconds` after an animation started.
WaveformLevels waveform_levels(float seconds);

// A still picture of the tray, stored in icons/ under `file_name`.
struct StillTrayIcon {
  std::string_view file_name;
  Rgb colour;
  std::array<int, 5> half_heights;
};

inline constexpr StillTrayIcon idle_tray_icon{"tray-idle.png", idle_colour, {6, 12, 16, 12, 6}};
inline constexpr StillTrayIcon recording_tray_icon{"tray-recording.png", recording_colour, {9, 15, 19, 15, 9}};
inline constexpr StillTrayIcon transcribing_tray_icon{"tray-transcribing.png", transcribing_colour, {6, 12, 16, 12, 6}};
inline constexpr std::array still_tray_icons{idle_tray_icon, recording_tray_icon, transcribing_tray_icon};

// What make_waveform_icon draws for the still icon's half-heights.
RgbaImage draw_still_tray_icon(const StillTrayIcon& icon);

}  // namespace quillmere::tray
