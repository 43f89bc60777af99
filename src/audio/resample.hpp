#pragma once
// The finished capture's conversion: mono float samples at the device rate -> 16 kHz -> 16-bit.

#include <cstdint>
#include <span>
#include <vector>

namespace quillmere {

// Resamples in chunks of min(size, 1024) input samples, the last one padded with zeros; the
// output keeps the filter's delay and the padding's tail. Throws std::runtime_error("Failed to
// create resampler") for a zero rate.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate);

// Clamps to [-1, 1] and scales by 32767 toward zero; NaN gives 0.
std::vector<std::int16_t> f32_to_i16(std::span<const float> samples);

}  // namespace quillmere
