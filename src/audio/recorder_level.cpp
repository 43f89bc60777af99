#include "audio/recorder_level.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere {

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0;
  for (const float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::optional<float> LevelMeter::update(std::span<const float> mono_block) {
  if (mono_block.empty()) return std::nullopt;
  const float r = rms(mono_block);
  peak_ = std::max(r > peak_ ? r : peak_ * 0.997f, 0.005f);
  if (r < 0.002f) return 0.0f;
  return std::min(r / peak_, 1.0f);
}

}  // namespace quillmere
