#include "audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/resample_sinc.hpp"

namespace quillmere {

namespace {
constexpr std::size_t max_chunk = 1024;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate) {
  if (source_rate == target_rate) return {samples.begin(), samples.end()};
  if (samples.empty()) return {};
  const std::size_t chunk = std::min(samples.size(), max_chunk);
  auto resampler = SincResampler::create(source_rate, target_rate, chunk);
  if (!resampler) throw std::runtime_error("Failed to create resampler");

  std::vector<float> out;
  resampler->process_all(samples, out);
  return out;
}

std::vector<std::int16_t> f32_to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (const float x : samples) {
    // Clamping first keeps the product inside the 16-bit range, so the cast cannot overflow.
    out.push_back(std::isnan(x) ? std::int16_t{0} : static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
  }
  return out;
}

}  // namespace quillmere
