#include "platform/linux/pulse/chime.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace quillmere {

// A struck-glass sound: two partials with an exponential decay, a 5 ms attack so the start
// does not click, and a fade to silence at the end.
std::vector<std::int16_t> make_chime() {
  constexpr double seconds = 0.45;
  constexpr double attack = 0.005;
  constexpr double decay = 0.09;
  constexpr double fundamental = 1568.0;  // G6
  constexpr double rate = chime_sample_rate;
  auto count = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    double t = static_cast<double>(i) / rate;
    double envelope = std::min(1.0, t / attack) * std::exp(-t / decay) * (1.0 - t / seconds);
    double wave = 0.7 * std::sin(2 * std::numbers::pi * fundamental * t) +
                  0.3 * std::sin(2 * std::numbers::pi * fundamental * 2.76 * t);
    samples[i] = static_cast<std::int16_t>(std::lround(0.35 * 32767.0 * envelope * wave));
  }
  return samples;
}

}  // namespace quillmere
