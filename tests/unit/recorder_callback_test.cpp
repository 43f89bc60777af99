#include <array>

#include <gtest/gtest.h>

#include "audio/recorder_convert.hpp"
#include "audio/recorder_level.hpp"

namespace quillmere {
namespace {

TEST(RecorderConvert, FormatsAndChannelMixing) {
  const std::int16_t stereo_i16[] = {32767, -32767, -32768, -32768, 16384, 0};
  const std::int16_t mono_i16[] = {-32768, 32767};
  const std::uint16_t mono_u16[] = {32768, 0, 65535};
  const std::uint16_t stereo_u16[] = {65535, 0};
  const float three_f32[] = {0.3f, 0.6f, 0.9f, 0.3f};  // the last frame is incomplete
  struct Case {
    const char* name;
    SampleBlock block;
    std::uint16_t channels;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {"stereo i16 that cancels", std::span(stereo_i16), 2, {0.0f, -32768.0f / 32767.0f, 16384.0f / 32767.0f / 2.0f}},
      {"mono i16 divides by 32767", std::span(mono_i16), 1, {-32768.0f / 32767.0f, 1.0f}},
      {"mono u16 around the middle", std::span(mono_u16), 1, {32768.0f / 65535.0f * 2.0f - 1.0f, -1.0f, 1.0f}},
      {"stereo u16", std::span(stereo_u16), 2, {0.0f}},
      {"three-channel f32, incomplete frame", std::span(three_f32), 3, {0.6f, 0.1f}},
  };
  std::vector<float> mono{9.0f};  // replaced, not appended to
  for (const auto& c : cases) {
    mix_to_mono(c.block, c.channels, mono);
    ASSERT_EQ(mono.size(), c.mono.size()) << c.name;
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.mono[i]) << c.name << " #" << i;
  }
  mix_to_mono(std::span(mono_u16).first(1), 1, mono);
  EXPECT_NEAR(mono.at(0), 0.0000153, 1e-7);
}

std::vector<float> steady(float amplitude, std::size_t n = 480) {
  std::vector<float> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = i % 2 ? amplitude : -amplitude;  // RMS = amplitude
  return block;
}

TEST(LevelMeter, FollowsTheDecayingPeak) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> blocks;
    std::vector<float> levels;
  };
  const Case cases[] = {
      {"below the floor reads 0", {steady(0.001f)}, {0.0f}},
      {"first block above the starting peak reads 1", {steady(0.01f)}, {1.0f}},
      {"a steady tone reads 1 on every block", {steady(0.2f), steady(0.2f), steady(0.2f)}, {1.0f, 1.0f, 1.0f}},
      {"quieter after loud: relative to the decayed peak",
       {steady(0.2f), steady(0.1f)},
       {1.0f, 0.1f / (0.2f * 0.997f)}},
      {"peak never decays below 0.005", {steady(0.004f)}, {0.8f}},
  };
  for (const auto& c : cases) {
    LevelMeter meter;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      const auto level = meter.update(c.blocks[i]);
      ASSERT_TRUE(level) << c.name;
      EXPECT_NEAR(*level, c.levels[i], 1e-5) << c.name << " block " << i;
    }
  }
  LevelMeter meter;
  EXPECT_FALSE(meter.update({}));
  EXPECT_EQ(rms({}), 0.0f);
}

}  // namespace
}  // namespace quillmere
