#include "mel_filters.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quillmere::whisper_convert {
namespace {

constexpr double hz_per_mel = 200.0 / 3.0;
constexpr double log_from_hz = 1000.0;
constexpr double log_from_mel = log_from_hz / hz_per_mel;
// Above 1 kHz, 27 mels span a factor of 6.4.
const double log_step = std::log(6.4) / 27.0;

}  // namespace

double hz_to_mel(double hz) {
  if (hz < log_from_hz) return hz / hz_per_mel;
  return log_from_mel + std::log(hz / log_from_hz) / log_step;
}

double mel_to_hz(double mel) {
  if (mel < log_from_mel) return mel * hz_per_mel;
  return log_from_hz * std::exp(log_step * (mel - log_from_mel));
}

std::vector<float> mel_filters(int n_mels) {
  const double nyquist = whisper_sample_rate / 2.0;
  const double top_mel = hz_to_mel(nyquist);
  // The edges of the triangles: filter i rises from edge i, peaks at edge i+1, falls to edge i+2.
  std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = mel_to_hz(top_mel * static_cast<double>(i) / static_cast<double>(n_mels + 1));
  }
  std::vector<float> filters(static_cast<std::size_t>(n_mels) * whisper_fft_bins);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n_mels); ++i) {
    const double low = edges[i], peak = edges[i + 1], high = edges[i + 2];
    const double height = 2.0 / (high - low);
    for (std::size_t bin = 0; bin < whisper_fft_bins; ++bin) {
      const double hz = nyquist * static_cast<double>(bin) / (whisper_fft_bins - 1);
      const double rising = (hz - low) / (peak - low);
      const double falling = (high - hz) / (high - peak);
      filters[i * whisper_fft_bins + bin] = static_cast<float>(height * std::max(0.0, std::min(rising, falling)));
    }
  }
  return filters;
}

}  // namespace quillmere::whisper_convert
