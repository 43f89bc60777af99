#pragma once
// The completion chime, made in code: a short bright ping, mono signed 16-bit samples.

#include <cstdint>
#include <vector>

namespace quillmere {

inline constexpr std::uint32_t chime_sample_rate = 48000;

std::vector<std::int16_t> make_chime();

}  // namespace quillmere
