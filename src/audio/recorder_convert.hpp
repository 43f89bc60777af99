#pragma once
// The input callback's first step: one block of interleaved device samples to mono floats.

#include <cstdint>
#include <vector>

#include "platform/audio_input.hpp"

namespace quillmere {

// Replaces `mono` with the block's frames: 16-bit signed x -> x / 32767, 16-bit unsigned x ->
// x / 65535 * 2 - 1, float as it is; each frame the mean of its channels, an incomplete last
// frame divided by the full channel count too. `channels` is at least 1.
void mix_to_mono(const SampleBlock& block, std::uint16_t channels, std::vector<float>& mono);

}  // namespace quillmere
