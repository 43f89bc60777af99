// The capture's conversion after the stream closes (resampling 10 s at 48 kHz or 44.1 kHz to
// 16 kHz), against libsoxr's high-quality setting, with each one's quality figures.

#include <soxr.h>

#include <cmath>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>

#include "audio/resample.hpp"
#include "audio/resample_sinc.hpp"

namespace quillmere {
namespace {

constexpr std::uint32_t target_rate = 16000;

std::vector<float> tone(double hz, std::uint32_t rate, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// Speech-band noise stands in for a recording; the cost does not depend on the content.
std::vector<float> noise(std::uint32_t rate, double seconds) {
  std::mt19937 random(7);
  std::normal_distribution<float> gauss(0.0f, 0.1f);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (float& x : out) x = gauss(random);
  return out;
}

std::vector<float> soxr_hq(const std::vector<float>& in, std::uint32_t rate) {
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * target_rate / rate)) + 16);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  if (soxr_oneshot(rate, target_rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                   &runtime)) {
    return {};
  }
  out.resize(done);
  return out;
}

std::vector<float> ours(const std::vector<float>& in, std::uint32_t rate) {
  return resample_to_16k(in, rate, target_rate);
}

// The middle of the output, away from the zeros around the input.
std::span<const float> steady_part(const std::vector<float>& out) {
  const std::size_t margin = target_rate / 10;
  return std::span(out).subspan(margin, out.size() - 3 * margin);
}

// Signal to everything else, after fitting the best sinusoid at `hz` (any delay, any gain).
double snr_db(const std::vector<float>& out, double hz) {
  const auto part = steady_part(out);
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / target_rate;
    const double s = std::sin(w), c = std::cos(w), x = part[i];
    ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double signal = 0, residual = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / target_rate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    const double error = static_cast<double>(part[i]) - fit;
    residual += error * error;
  }
  return 10 * std::log10(signal / residual);
}

// Whatever of a tone above the new Nyquist frequency survives, relative to the tone.
double alias_db(const std::vector<float>& out) {
  const auto part = steady_part(out);
  double energy = 0;
  for (const float x : part) energy += static_cast<double>(x) * static_cast<double>(x);
  const double rms = std::sqrt(energy / static_cast<double>(part.size()));
  return 20 * std::log10(rms / (0.5 / std::numbers::sqrt2));
}

using Resampler = std::vector<float> (*)(const std::vector<float>&, std::uint32_t);

void resample(benchmark::State& state, Resampler resampler, std::uint32_t rate) {
  const auto input = noise(rate, 10);
  for (auto _ : state) benchmark::DoNotOptimize(resampler(input, rate));
  state.counters["snr_1k_db"] = snr_db(resampler(tone(1000, rate, 2), rate), 1000);
  // From 48 kHz a 1 kHz tone repeats every 16 outputs, so its figure is the rounding of 16
  // values, good or bad luck; 997 Hz repeats only every 16000.
  state.counters["snr_997_db"] = snr_db(resampler(tone(997, rate, 2), rate), 997);
  state.counters["alias_10k_db"] = alias_db(resampler(tone(10000, rate, 2), rate));
  state.counters["audio_seconds"] = 10;
}

BENCHMARK_CAPTURE(resample, ours_48k, &ours, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, soxr_hq_48k, &soxr_hq, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, ours_44k1, &ours, 44100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, soxr_hq_44k1, &soxr_hq, 44100)->Unit(benchmark::kMillisecond);

// The filter table that each recording builds once.
void resampler_setup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SincResampler::create(44100, target_rate, 1024));
}
BENCHMARK(resampler_setup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmere
