#include "audio/recorder_convert.hpp"

namespace quillmere {
namespace {

float to_f32(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
float to_f32(std::uint16_t x) { return static_cast<float>(x) / 65535.0f * 2.0f - 1.0f; }
float to_f32(float x) { return x; }

template <class T>
void mix(std::span<const T> block, std::uint16_t channels, std::vector<float>& mono) {
  mono.clear();
  if (channels == 1) {
    for (const T x : block) mono.push_back(to_f32(x));
    return;
  }
  const auto count = static_cast<float>(channels);
  for (std::size_t start = 0; start < block.size(); start += channels) {
    const std::size_t end = std::min(block.size(), start + channels);
    float sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += to_f32(block[i]);
    mono.push_back(sum / count);
  }
}

}  // namespace

void mix_to_mono(const SampleBlock& block, std::uint16_t channels, std::vector<float>& mono) {
  std::visit([&](auto samples) { mix(samples, channels, mono); }, block);
}

}  // namespace quillmere
