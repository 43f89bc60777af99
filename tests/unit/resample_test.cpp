#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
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

// Straight from the settings, in double precision: the windowed sinc evaluated point by point into
// the oversampled table, the two rows around each fractional position interpolated linearly, and
// every output a plain sum over its 256 input samples. `in` is the input with its padding.
std::vector<double> reference_resample(std::span<const float> in, std::uint32_t source_rate,
                                       std::uint32_t target_rate) {
  constexpr std::size_t taps = 256, oversampling = 256;
  constexpr double pi = std::numbers::pi;
  const double ratio = static_cast<double>(target_rate) / source_rate;
  const double cutoff = ratio >= 1 ? 0.95f : 0.95f * static_cast<float>(ratio);
  auto windowed_sinc = [&](double t) {
    const double angle = 2 * pi * (t + taps / 2) / taps;
    const double window =
        0.35875 - 0.48829 * std::cos(angle) + 0.14128 * std::cos(2 * angle) - 0.01168 * std::cos(3 * angle);
    return window * window * (t == 0 ? 1.0 : std::sin(pi * cutoff * t) / (pi * cutoff * t));
  };
  std::vector<double> table((oversampling + 1) * taps);
  double sum = 0;
  for (std::size_t q = 0; q <= oversampling; ++q) {
    for (std::size_t k = 0; k < taps; ++k) {
      const double t = static_cast<double>(k + 1) - taps / 2 - static_cast<double>(q) / oversampling;
      table[q * taps + k] = windowed_sinc(t);
      if (q < oversampling) sum += table[q * taps + k];
    }
  }
  const double scale = oversampling / sum;
  const std::uint64_t divisor = std::gcd(source_rate, target_rate);
  const std::uint64_t phases = target_rate / divisor, step = source_rate / divisor;
  std::vector<double> out;
  for (std::uint64_t j = 0;; ++j) {
    // Output j interpolates at input position j * step / phases - taps/2; its newest sample:
    const std::uint64_t newest = j * step / phases;
    if (newest >= in.size()) break;
    const std::uint64_t scaled = j * step % phases * oversampling;
    const double* lower = table.data() + scaled / phases * taps;
    const double frac = static_cast<double>(scaled % phases) / static_cast<double>(phases);
    double value = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      const auto at = static_cast<std::int64_t>(newest + 1 + k) - static_cast<std::int64_t>(taps);
      if (at < 0) continue;
      value += static_cast<double>(in[static_cast<std::size_t>(at)]) * (lower[k] + frac * (lower[k + taps] - lower[k]));
    }
    out.push_back(value * scale);
  }
  return out;
}

std::vector<float> noisy_tone(std::uint32_t rate, std::size_t count) {
  std::mt19937 random(11);
  std::normal_distribution<float> gauss(0.0f, 0.05f);
  auto out = tone(997, rate, count, 0.4);
  for (float& x : out) x += gauss(random);
  return out;
}

// Every kernel layout (block kernels for one fractional position, a few, 160, five whose cycle is
// no multiple of a block; the table for too many) on every vector width the CPU has, the baseline
// included, across chunk boundaries (down to chunks of one sample, inside one block) and padding.
TEST(Resample, MatchesAPlainEvaluationOfTheSettings) {
  struct Case {
    std::uint32_t rate;
    std::size_t input;
    std::size_t chunk;
  };
  const Case cases[] = {
      {48000, 1000, 1000}, {48000, 2500, 1024}, {48000, 3001, 97},  {44100, 2500, 1024},
      {44100, 3001, 100},  {44101, 2000, 1024}, {22050, 1500, 333}, {8000, 777, 300},
      {32000, 1025, 1024}, {44100, 700, 1},     {9600, 900, 250},
  };
  for (const auto vectors : SincResampler::supported_vectors()) {
    for (const auto& c : cases) {
      const auto in = noisy_tone(c.rate, c.input);
      auto resampler = SincResampler::create(c.rate, 16000, c.chunk, vectors);
      ASSERT_TRUE(resampler);
      std::vector<float> padded(in);
      padded.resize((in.size() + c.chunk - 1) / c.chunk * c.chunk, 0.0f);
      std::vector<float> out;
      for (std::size_t i = 0; i < padded.size(); i += c.chunk)
        resampler->process(std::span(padded).subspan(i, c.chunk), out);
      const auto expected = reference_resample(padded, c.rate, 16000);
      ASSERT_EQ(out.size(), expected.size()) << c.rate << " Hz, " << c.input << " in chunks of " << c.chunk;
      double worst = 0;
      for (std::size_t j = 0; j < out.size(); ++j)
        worst = std::max(worst, std::abs(static_cast<double>(out[j]) - expected[j]));
      EXPECT_LT(worst, 5e-7) << c.rate << " Hz, " << c.input << " in chunks of " << c.chunk << ", vectors "
                             << static_cast<int>(vectors);
    }
  }
}

// The whole signal at once reads the samples in place and copies only what the blocks at either
// end need: the history before them, the padding after. It must give what the chunks give, also
// after chunks fed before it and for signals shorter than what one block reads, and never read
// past the samples (NaNs around them would show).
TEST(Resample, WholeSignalMatchesItsChunks) {
  struct Case {
    std::uint32_t rate;
    std::size_t input;
    std::size_t chunk;
    std::size_t chunks_before;  // fed one by one before the rest at once
  };
  const Case cases[] = {
      {44100, 20000, 1024, 0}, {44100, 20000, 1024, 3}, {48000, 5000, 1000, 1},
      {44100, 100, 100, 0},    {44100, 1, 1, 0},        {44100, 2049, 1024, 0},  // one sample into the last chunk
      {44101, 3000, 1024, 1},  {9600, 2000, 512, 0},    {8000, 1500, 333, 2},
  };
  constexpr std::size_t guard = 64;
  for (const auto vectors : SincResampler::supported_vectors()) {
    for (const auto& c : cases) {
      const auto in = noisy_tone(c.rate, c.input);
      std::vector<float> padded(in);
      padded.resize((in.size() + c.chunk - 1) / c.chunk * c.chunk, 0.0f);
      auto chunked = SincResampler::create(c.rate, 16000, c.chunk, vectors);
      auto whole = SincResampler::create(c.rate, 16000, c.chunk, vectors);
      ASSERT_TRUE(chunked && whole);
      std::vector<float> expected, out;
      for (std::size_t i = 0; i < padded.size(); i += c.chunk)
        chunked->process(std::span(padded).subspan(i, c.chunk), expected);
      for (std::size_t i = 0; i < c.chunks_before; ++i)
        whole->process(std::span(in).subspan(i * c.chunk, c.chunk), out);
      const std::size_t rest = in.size() - c.chunks_before * c.chunk;
      std::vector<float> guarded(rest + 2 * guard, std::numeric_limits<float>::quiet_NaN());
      std::copy(in.end() - static_cast<std::ptrdiff_t>(rest), in.end(), guarded.begin() + guard);
      whole->process_all(std::span(guarded).subspan(guard, rest), out);
      ASSERT_EQ(out.size(), expected.size()) << c.rate << " Hz, " << c.input << " in chunks of " << c.chunk;
      for (std::size_t j = 0; j < out.size(); ++j) {
        ASSERT_FLOAT_EQ(out[j], expected[j])
            << c.rate << " Hz, " << c.input << " in chunks of " << c.chunk << ", " << c.chunks_before
            << " before, vectors " << static_cast<int>(vectors) << ", output " << j;
      }
    }
  }
}

TEST(Resample, ConvertsInPaddedChunksOfAtMost1024) {
  const std::uint32_t rates[] = {48000, 44100};
  for (const auto rate : rates) {
    const auto in = noisy_tone(rate, 2500);
    std::vector<float> padded(in);
    padded.resize(3072, 0.0f);  // chunks of 1024, 1024 and 452 padded with 572 zeros
    const auto out = resample_to_16k(in, rate, 16000);
    const auto expected = reference_resample(padded, rate, 16000);
    ASSERT_EQ(out.size(), expected.size()) << rate;
    for (std::size_t j = 0; j < out.size(); ++j) ASSERT_NEAR(out[j], expected[j], 5e-7) << rate << " Hz, " << j;
  }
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
  const std::uint32_t rates[] = {44100, 48000};
  for (const auto vectors : SincResampler::supported_vectors()) {
    for (const auto rate : rates) {
      const auto in = tone(1234, rate, 3000);
      auto one = SincResampler::create(rate, 16000, 1000, vectors);
      auto many = SincResampler::create(rate, 16000, 100, vectors);
      ASSERT_TRUE(one && many);
      std::vector<float> a, b;
      for (std::size_t i = 0; i < in.size(); i += 1000) one->process(std::span(in).subspan(i, 1000), a);
      for (std::size_t i = 0; i < in.size(); i += 100) many->process(std::span(in).subspan(i, 100), b);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t j = 0; j < a.size(); ++j) ASSERT_FLOAT_EQ(a[j], b[j]) << rate << " Hz, " << j;
    }
  }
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
