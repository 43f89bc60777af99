#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <gtest/gtest.h>

#include "audio/resample.hpp"
#include "audio/resample_sinc.hpp"

namespace quillmere {
namespace {

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t count, double amplitude = 0.5) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

TEST(Resample, OutputLengthFollowsThePaddedChunks) {
  struct Case {
    std::uint32_t rate;
    std::size_t input;
    std::size_t output;
  };
  const Case cases[] = {
      {48000, 1000, 334},   // one chunk of 1000: ceil(1000 / 3)
      {48000, 2048, 683},   // two full chunks
      {44100, 2500, 1115},  // 1024 + 1024 + 452 padded to 1024: ceil(3072 * 160 / 441)
      {8000, 300, 600},     // up-sampling
      {16000, 2500, 2500},  // no resampling
      {48000, 0, 0},
  };
  for (const auto& c : cases) {
    const auto out = resample_to_16k(tone(440, c.rate, c.input), c.rate, 16000);
    EXPECT_EQ(out.size(), c.output) << c.rate << " Hz, " << c.input << " samples";
  }
}

TEST(Resample, SameRateIsAnExactCopy) {
  const auto in = tone(440, 16000, 777);
  EXPECT_EQ(resample_to_16k(in, 16000, 16000), in);
}

TEST(Resample, CutOffNarrowsWithTheRatioWhenDownSampling) {
  struct Case {
    std::uint32_t rate;
    float cutoff;
  };
  const Case cases[] = {
      {48000, 0.95f * static_cast<float>(16000.0 / 48000.0)},
      {44100, 0.95f * static_cast<float>(16000.0 / 44100.0)},
      {8000, 0.95f},
  };
  for (const auto& c : cases) {
    const auto resampler = SincResampler::create(c.rate, 16000, 1024);
    ASSERT_TRUE(resampler);
    EXPECT_DOUBLE_EQ(resampler->ratio(), 16000.0 / c.rate);
    EXPECT_FLOAT_EQ(resampler->cutoff(), c.cutoff) << c.rate;
  }
}

TEST(Resample, ZeroRateIsAFatalError) {
  const std::vector<float> in(100, 0.1f);
  EXPECT_THROW(
      {
        try {
          resample_to_16k(in, 0, 16000);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Failed to create resampler");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(SincResampler::create(48000, 16000, 0));
}

// A tone inside the pass band comes out as the same tone, 128 input samples late; 44 101 Hz has
// too many fractional positions for precomputed kernels and takes the table path.
TEST(Resample, PassBandToneKeepsShapeAndHalfFilterDelay) {
  const std::uint32_t rates[] = {48000, 44100, 44101, 22050, 8000};
  for (const auto rate : rates) {
    const auto out = resample_to_16k(tone(1000, rate, rate), rate, 16000);
    const double step = static_cast<double>(rate) / 16000;
    double worst = 0;
    for (std::size_t j = 0; j < out.size(); ++j) {
      const double at = static_cast<double>(j) * step - 128;
      if (at < 128 || at > rate - 256) continue;  // the filter still sees the zeros around the input
      const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * at / rate);
      worst = std::max(worst, std::abs(static_cast<double>(out[j]) - expected));
    }
    EXPECT_LT(worst, 1e-3) << rate;
  }
}

TEST(Resample, ToneAboveTheNewNyquistIsRemoved) {
  const auto out = resample_to_16k(tone(10000, 48000, 48000), 48000, 16000);
  double energy = 0;
  for (std::size_t j = 200; j < out.size() - 400; ++j) energy += static_cast<double>(out[j] * out[j]);
  const double rms = std::sqrt(energy / static_cast<double>(out.size() - 600));
  EXPECT_LT(rms, 0.5 * 1e-4);  // below -80 dB of the input
}

TEST(Resample, ChunkBoundariesDoNotShowInTheOutput) {
  const auto in = tone(1234, 44100, 3000);
  auto one = SincResampler::create(44100, 16000, 1000);
  auto many = SincResampler::create(44100, 16000, 100);
  ASSERT_TRUE(one && many);
  std::vector<float> a, b;
  for (std::size_t i = 0; i < in.size(); i += 1000) one->process(std::span(in).subspan(i, 1000), a);
  for (std::size_t i = 0; i < in.size(); i += 100) many->process(std::span(in).subspan(i, 100), b);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t j = 0; j < a.size(); ++j) ASSERT_FLOAT_EQ(a[j], b[j]) << j;
}

TEST(Resample, DcPassesAtUnityGain) {
  const std::vector<float> in(48000, 0.25f);
  const auto out = resample_to_16k(in, 48000, 16000);
  for (std::size_t j = 100; j < 15000; ++j) ASSERT_NEAR(out[j], 0.25f, 1e-4) << j;
}

TEST(F32ToI16, ClampsScalesAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {1.5f, 32767},
      {-1.5f, -32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.0f, 0},
      {0.5f, 16383},
      {-0.5f, -16383},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
  };
  for (const auto& c : cases) {
    const float in[] = {c.in};
    EXPECT_EQ(f32_to_i16(in).at(0), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quillmere
