#pragma once
// The level meter the input callback runs on each mono block, and the RMS it and auto-silence
// share. Both work in 32-bit floats.

#include <optional>
#include <span>

namespace quillmere {

// sqrt(sum of squares / n); 0 for no samples.
float rms(std::span<const float> samples);

// A level from 0 to 1 relative to a decaying peak, so quiet microphones still fill the meter.
// The peak falls by 0.997 per block, so its speed follows the device's block size.
class LevelMeter {
 public:
  // The level for this block, or nothing for an empty block (the shown level stays).
  std::optional<float> update(std::span<const float> mono_block);

 private:
  float peak_ = 0.005f;
};

}  // namespace quillmere
