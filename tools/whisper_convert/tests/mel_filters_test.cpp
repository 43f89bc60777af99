#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <span>

#include <gtest/gtest.h>

#include "mel_filters.hpp"

namespace quillmere::whisper_convert {
namespace {

constexpr int n_mels = 80;
constexpr double bin_hz = 40.0;  // 16 kHz over 400 points

std::span<const float> filter(const std::vector<float>& filters, int i) {
  return std::span(filters).subspan(static_cast<std::size_t>(i) * whisper_fft_bins, whisper_fft_bins);
}

// Filter i spans edges i .. i+2, equally spaced in mels from 0 Hz to 8 kHz.
double edge_hz(int i) { return mel_to_hz(hz_to_mel(8000.0) * i / (n_mels + 1)); }

TEST(MelScale, FollowsSlaneysAnchors) {
  struct Case {
    double hz, mel;
  };
  for (const Case& c : {Case{0, 0}, Case{200, 3}, Case{500, 7.5}, Case{1000, 15}, Case{6400, 42}}) {
    EXPECT_NEAR(hz_to_mel(c.hz), c.mel, 1e-9) << c.hz;
    EXPECT_NEAR(mel_to_hz(c.mel), c.hz, 1e-9) << c.mel;
  }
}

TEST(MelFilters, AreTrianglesBetweenTheirEdges) {
  const auto filters = mel_filters(n_mels);
  ASSERT_EQ(filters.size(), std::size_t{n_mels} * 201);
  for (int i = 0; i < n_mels; ++i) {
    SCOPED_TRACE(i);
    const auto weights = filter(filters, i);
    for (int bin = 0; bin < whisper_fft_bins; ++bin) {
      const double hz = bin * bin_hz;
      const float w = weights[static_cast<std::size_t>(bin)];
      EXPECT_GE(w, 0.0F);
      const bool inside = hz > edge_hz(i) && hz < edge_hz(i + 2);
      EXPECT_EQ(w > 0.0F, inside) << "bin " << bin;
    }
    // The peak is at one of the two bins around the middle edge.
    const auto peak = std::ranges::max_element(weights) - weights.begin();
    EXPECT_LE(std::abs(static_cast<double>(peak) - edge_hz(i + 1) / bin_hz), 1.0);
  }
}

TEST(MelFilters, CoverTheirOwnEndsOfTheSpectrum) {
  const auto filters = mel_filters(n_mels);
  // The lowest filter spans 0 .. 74 Hz: only the 40 Hz bin; the highest ends at 8 kHz.
  const auto lowest = filter(filters, 0);
  EXPECT_GT(lowest[1], 0.0F);
  EXPECT_EQ(std::count_if(lowest.begin(), lowest.end(), [](float w) { return w > 0; }), 1);
  const auto highest = filter(filters, n_mels - 1);
  EXPECT_GT(highest[199], 0.0F);
  EXPECT_EQ(highest[200], 0.0F);
}

TEST(MelFilters, HaveUnitAreaInHertz) {
  const auto filters = mel_filters(n_mels);
  for (int i = 0; i < n_mels; ++i) {
    // Sampled every 40 Hz, the narrow triangles keep their area to 10 %, those ten bins wide to 1 %.
    const bool wide = edge_hz(i + 2) - edge_hz(i) >= 10 * bin_hz;
    const auto weights = filter(filters, i);
    const double area = std::accumulate(weights.begin(), weights.end(), 0.0) * bin_hz;
    EXPECT_NEAR(area, 1.0, wide ? 0.01 : 0.1) << "filter " << i;
  }
  // Each one's height is twice the reciprocal of its width, so that narrow ones weigh as much.
  const auto first = filter(filters, 0);
  EXPECT_NEAR(first[1], 2.0 / edge_hz(2) * (1.0 - std::abs(40.0 - edge_hz(1)) / edge_hz(1)), 1e-6);
}

TEST(MelFilters, WorkForOtherMelCounts) {
  for (const int mels : {4, 128}) {
    const auto filters = mel_filters(mels);
    ASSERT_EQ(filters.size(), static_cast<std::size_t>(mels) * whisper_fft_bins);
    EXPECT_TRUE(std::ranges::all_of(filters, [](float w) { return std::isfinite(w) && w >= 0; })) << mels;
  }
}

}  // namespace
}  // namespace quillmere::whisper_convert
