#include "audio/resample_sinc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace quillmere {
namespace {

constexpr std::size_t taps = SincResampler::taps;
constexpr std::size_t oversampling = SincResampler::oversampling;
// Above this many fractional positions the kernels would take more memory than the table.
constexpr std::uint64_t max_precomputed_phases = 1024;

// cos/sin of start + n * step by rotation: two trigonometric calls per table row, not per point.
struct Rotor {
  Rotor(double start, double step) : c(std::cos(start)), s(std::sin(start)), dc(std::cos(step)), ds(std::sin(step)) {}
  void advance() {
    const double next_c = c * dc - s * ds;
    s = s * dc + c * ds;
    c = next_c;
  }
  double c, s, dc, ds;
};

// Row q of the oversampled table: the windowed sinc at k + 1 - taps/2 - q/oversampling for
// k = 0..taps-1, i.e. over the whole window for one fractional position. The window is the
// four-term Blackman-Harris, squared, spread over taps * oversampling points.
void raw_table_row(std::size_t q, double cutoff, float* row, double& sum) {
  constexpr double points = static_cast<double>(taps * oversampling);
  constexpr double pi = std::numbers::pi;
  const auto m0 = (1 - static_cast<std::int64_t>(taps / 2)) * static_cast<std::int64_t>(oversampling) -
                  static_cast<std::int64_t>(q);
  Rotor window(2 * pi * static_cast<double>(oversampling - q) / points, 2 * pi / static_cast<double>(taps));
  const double sinc_step = pi * cutoff;
  Rotor sinc(sinc_step * static_cast<double>(m0) / oversampling, sinc_step);
  for (std::size_t k = 0; k < taps; ++k) {
    const std::int64_t m = m0 + static_cast<std::int64_t>(k * oversampling);
    const double c = window.c;
    const double blackman_harris = 0.35875 - 0.48829 * c + 0.14128 * (2 * c * c - 1) - 0.01168 * c * (4 * c * c - 3);
    const double arg = sinc_step * static_cast<double>(m) / oversampling;
    const double value = blackman_harris * blackman_harris * (m == 0 ? 1.0 : sinc.s / arg);
    row[k] = static_cast<float>(value);
    sum += value;
    window.advance();
    sinc.advance();
  }
}

// Rows 0..oversampling; the last one (position 1.0) closes the interpolation of the row before.
std::vector<float> oversampled_table(double cutoff) {
  std::vector<float> table((oversampling + 1) * taps);
  double sum = 0;
  for (std::size_t q = 0; q <= oversampling; ++q) {
    double row_sum = 0;
    raw_table_row(q, cutoff, table.data() + q * taps, row_sum);
    if (q < oversampling) sum += row_sum;
  }
  // Unity gain at DC, averaged over the fractional positions.
  const auto scale = static_cast<float>(static_cast<double>(oversampling) / sum);
  for (float& v : table) v *= scale;
  return table;
}

// The kernel for fractional position phase / phases, linearly between its two table rows.
[[gnu::always_inline]] inline void interpolate_kernel(const float* table, std::uint64_t phase, std::uint64_t phases,
                                                      float* kernel) {
  const std::uint64_t scaled = phase * oversampling;
  const float* lower = table + (scaled / phases) * taps;
  const float* upper = lower + taps;
  const auto frac = static_cast<float>(static_cast<double>(scaled % phases) / static_cast<double>(phases));
  for (std::size_t k = 0; k < taps; ++k) kernel[k] = lower[k] + frac * (upper[k] - lower[k]);
}

using f32x8 = float __attribute__((vector_size(32)));

// The sums of `count` input windows under one kernel, so each kernel load serves every window.
// Four running sums in all hide the add latency. Vector values never cross a function boundary,
// so the baseline build keeps its ABI.
template <std::size_t count>
[[gnu::always_inline]] inline void dots(const float* const (&windows)[count], const float* kernel,
                                        float (&sums)[count]) {
  constexpr std::size_t lanes = 4 / count;
  f32x8 acc[count][lanes] = {};
  for (std::size_t i = 0; i < taps; i += 8 * lanes) {
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      f32x8 k;
      std::memcpy(&k, kernel + i + 8 * lane, sizeof k);
#pragma GCC unroll 4
      for (std::size_t w = 0; w < count; ++w) {
        f32x8 x;
        std::memcpy(&x, windows[w] + i + 8 * lane, sizeof x);
        acc[w][lane] += x * k;
      }
    }
  }
#pragma GCC unroll 4
  for (std::size_t w = 0; w < count; ++w) {
    f32x8 total = acc[w][0];
#pragma GCC unroll 4
    for (std::size_t lane = 1; lane < lanes; ++lane) total += acc[w][lane];
    sums[w] = 0;
    for (int lane = 0; lane < 8; ++lane) sums[w] += total[lane];
  }
}

struct Cursor {
  std::uint64_t whole;
  std::uint64_t phase;
};

struct Step {
  std::uint64_t whole;
  std::uint64_t phase;
  std::uint64_t phases;
};

// Renders every output whose newest input sample lies before `end`. The window holds `taps`
// samples of history, then the chunk, whose first sample is input sample `chunk_start`.
[[gnu::always_inline]] inline void render(const float* window, std::uint64_t chunk_start, std::uint64_t end,
                                          Cursor& cursor, Step step, bool per_phase, const float* kernels,
                                          float* scratch, std::vector<float>& out) {
  // A whole-number step (48 kHz -> 16 kHz) has a single kernel, so outputs can pair up.
  if (step.phase == 0) {
    const float* kernel = kernels;
    while (cursor.whole + step.whole < end) {
      const float* const pair[2] = {window + (cursor.whole + 1 - chunk_start),
                                    window + (cursor.whole + step.whole + 1 - chunk_start)};
      float sums[2];
      dots(pair, kernel, sums);
      out.push_back(sums[0]);
      out.push_back(sums[1]);
      cursor.whole += 2 * step.whole;
    }
  }
  while (cursor.whole < end) {
    const float* kernel = kernels + cursor.phase * taps;
    if (!per_phase) {
      interpolate_kernel(kernels, cursor.phase, step.phases, scratch);
      kernel = scratch;
    }
    const float* const single[1] = {window + (cursor.whole + 1 - chunk_start)};
    float sum[1];
    dots(single, kernel, sum);
    out.push_back(sum[0]);
    cursor.whole += step.whole;
    cursor.phase += step.phase;
    if (cursor.phase >= step.phases) {
      cursor.phase -= step.phases;
      ++cursor.whole;
    }
  }
}

using Renderer = void (*)(const float*, std::uint64_t, std::uint64_t, Cursor&, Step, bool, const float*, float*,
                          std::vector<float>&);

// The dot products dominate: the same code is built once more for AVX2 with FMA and chosen at
// run time (a plain check rather than an ifunc, which the sanitizer runtimes cannot take).
void render_baseline(const float* window, std::uint64_t chunk_start, std::uint64_t end, Cursor& cursor, Step step,
                     bool per_phase, const float* kernels, float* scratch, std::vector<float>& out) {
  render(window, chunk_start, end, cursor, step, per_phase, kernels, scratch, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("arch=x86-64-v3"))) void render_v3(const float* window, std::uint64_t chunk_start,
                                                         std::uint64_t end, Cursor& cursor, Step step, bool per_phase,
                                                         const float* kernels, float* scratch,
                                                         std::vector<float>& out) {
  render(window, chunk_start, end, cursor, step, per_phase, kernels, scratch, out);
}
#endif

Renderer best_renderer() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("x86-64-v3")) return &render_v3;
#endif
  return &render_baseline;
}

}  // namespace

std::expected<SincResampler, std::string> SincResampler::create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                                std::size_t chunk_size) {
  if (source_rate == 0 || target_rate == 0) return std::unexpected("sample rates must be positive");
  if (chunk_size == 0) return std::unexpected("the chunk size must be positive");
  return SincResampler(source_rate, target_rate, chunk_size);
}

SincResampler::SincResampler(std::uint32_t source_rate, std::uint32_t target_rate, std::size_t chunk_size)
    : ratio_(static_cast<double>(target_rate) / static_cast<double>(source_rate)),
      cutoff_(ratio_ >= 1.0 ? cutoff_of_nyquist : cutoff_of_nyquist * static_cast<float>(ratio_)),
      chunk_size_(chunk_size),
      window_(taps + chunk_size, 0.0f) {
  const std::uint64_t divisor = std::gcd(source_rate, target_rate);
  const std::uint64_t numerator = source_rate / divisor;
  phases_ = target_rate / divisor;
  whole_step_ = numerator / phases_;
  phase_step_ = numerator % phases_;
  build_kernels();
}

void SincResampler::build_kernels() {
  std::vector<float> table = oversampled_table(cutoff_);
  per_phase_ = phases_ <= max_precomputed_phases;
  if (!per_phase_) {
    kernels_ = std::move(table);
    scratch_.resize(taps);
    return;
  }
  kernels_.resize(phases_ * taps);
  for (std::uint64_t phase = 0; phase < phases_; ++phase) {
    interpolate_kernel(table.data(), phase, phases_, kernels_.data() + phase * taps);
  }
}

void SincResampler::process(std::span<const float> chunk, std::vector<float>& out) {
  if (chunk.size() != chunk_size_) throw std::invalid_argument("SincResampler::process: wrong chunk size");
  std::copy(chunk.begin(), chunk.end(), window_.begin() + taps);
  const std::uint64_t end = consumed_ + chunk_size_;
  Cursor cursor{next_whole_, next_phase_};
  static const Renderer renderer = best_renderer();
  renderer(window_.data(), consumed_, end, cursor, {whole_step_, phase_step_, phases_}, per_phase_, kernels_.data(),
           scratch_.data(), out);
  next_whole_ = cursor.whole;
  next_phase_ = cursor.phase;
  consumed_ = end;
  std::copy(window_.end() - taps, window_.end(), window_.begin());
}

}  // namespace quillmere
