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
// Two running sums per window, whatever the count, so an output does not depend on how outputs
// were grouped (nor so on the chunk size). Vector values never cross a function boundary, so the
// baseline build keeps its ABI.
template <std::size_t count>
[[gnu::always_inline]] inline void dots(const float* const* windows, const float* kernel, float* sums) {
  using Vec = f32x8;
  constexpr std::size_t width = sizeof(Vec) / sizeof(float);
  constexpr std::size_t lanes = 2;
  Vec acc[count][lanes] = {};
  for (std::size_t i = 0; i < taps; i += width * lanes) {
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      Vec k;
      std::memcpy(&k, kernel + i + width * lane, sizeof k);
#pragma GCC unroll 4
      for (std::size_t w = 0; w < count; ++w) {
        Vec x;
        std::memcpy(&x, windows[w] + i + width * lane, sizeof x);
        acc[w][lane] += x * k;
      }
    }
  }
#pragma GCC unroll 4
  for (std::size_t w = 0; w < count; ++w) {
    Vec total = acc[w][0];
#pragma GCC unroll 4
    for (std::size_t lane = 1; lane < lanes; ++lane) total += acc[w][lane];
    // Halves added pairwise: a few dependent adds rather than one per lane.
    float parts[width];
    std::memcpy(parts, &total, sizeof parts);
#pragma GCC unroll 4
    for (std::size_t half = width / 2; half > 0; half /= 2) {
#pragma GCC unroll 8
      for (std::size_t lane = 0; lane < half; ++lane) parts[lane] += parts[lane + half];
    }
    sums[w] = parts[0];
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

// Outputs that share a kernel, at most four, each with its window and its place in `out`.
struct Group {
  std::size_t size = 0;
  const float* windows[4];
  float* sums[4];
};

[[gnu::always_inline]] inline void render_group(const Group& group, const float* kernel) {
  auto run = [&]<std::size_t count>() {
    float sums[count];
    dots<count>(group.windows, kernel, sums);
    for (std::size_t w = 0; w < count; ++w) *group.sums[w] = sums[w];
  };
  switch (group.size) {
    case 4: run.template operator()<4>(); break;
    case 3: run.template operator()<3>(); break;
    case 2: run.template operator()<2>(); break;
    default: run.template operator()<1>(); break;
  }
}

// Renders every output whose newest input sample lies before `end`. The window holds `taps`
// samples of history, then the chunk, whose first sample is input sample `chunk_start`.
// With precomputed kernels, output n and output n + phases share one, so they are worked out
// together: each kernel is read from memory once for up to four outputs instead of once each.
[[gnu::always_inline]] inline void render(const float* window, std::uint64_t chunk_start, std::uint64_t end,
                                          Cursor& cursor, Step step, bool per_phase, const float* kernels,
                                          float* scratch, std::vector<const float*>& starts, std::vector<float>& out) {
  const std::size_t first = out.size();
  starts.clear();
  const std::uint64_t first_phase = cursor.phase;
  while (cursor.whole < end) {
    if (!per_phase) {
      interpolate_kernel(kernels, cursor.phase, step.phases, scratch);
      float sum[1];
      const float* const single[1] = {window + (cursor.whole + 1 - chunk_start)};
      dots<1>(single, scratch, sum);
      out.push_back(sum[0]);
    } else {
      starts.push_back(window + (cursor.whole + 1 - chunk_start));
    }
    cursor.whole += step.whole;
    cursor.phase += step.phase;
    if (cursor.phase >= step.phases) {
      cursor.phase -= step.phases;
      ++cursor.whole;
    }
  }
  if (!per_phase) return;
  const std::size_t count = starts.size();
  out.resize(first + count);
  float* sums = out.data() + first;
  std::uint64_t phase = first_phase;
  for (std::size_t n = 0; n < std::min<std::size_t>(count, step.phases); ++n) {
    const float* kernel = kernels + phase * taps;
    Group group;
    for (std::size_t k = n; k < count; k += step.phases) {
      group.windows[group.size] = starts[k];
      group.sums[group.size] = sums + k;
      if (++group.size == 4) {
        render_group(group, kernel);
        group.size = 0;
      }
    }
    if (group.size > 0) render_group(group, kernel);
    phase += step.phase;
    if (phase >= step.phases) phase -= step.phases;
  }
}

using Renderer = void (*)(const float*, std::uint64_t, std::uint64_t, Cursor&, Step, bool, const float*, float*,
                          std::vector<const float*>&, std::vector<float>&);

// The dot products dominate: the same code is built once more for AVX2 with FMA and chosen at
// run time (a plain check rather than an ifunc, which the sanitizer runtimes cannot take).
void render_baseline(const float* window, std::uint64_t chunk_start, std::uint64_t end, Cursor& cursor, Step step,
                     bool per_phase, const float* kernels, float* scratch, std::vector<const float*>& starts,
                     std::vector<float>& out) {
  render(window, chunk_start, end, cursor, step, per_phase, kernels, scratch, starts, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("arch=x86-64-v3"))) void render_v3(const float* window, std::uint64_t chunk_start,
                                                         std::uint64_t end, Cursor& cursor, Step step, bool per_phase,
                                                         const float* kernels, float* scratch,
                                                         std::vector<const float*>& starts, std::vector<float>& out) {
  render(window, chunk_start, end, cursor, step, per_phase, kernels, scratch, starts, out);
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
           scratch_.data(), starts_, out);
  next_whole_ = cursor.whole;
  next_phase_ = cursor.phase;
  consumed_ = end;
  std::copy(window_.end() - taps, window_.end(), window_.begin());
}

}  // namespace quillmere
