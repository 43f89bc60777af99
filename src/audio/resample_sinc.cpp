#include "audio/resample_sinc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace quillmere {
namespace {

constexpr std::size_t taps = SincResampler::taps;
constexpr std::size_t oversampling = SincResampler::oversampling;
// Above this many fractional positions the kernels would take more memory than the table.
constexpr std::uint64_t max_precomputed_phases = 1024;
// The widest vector, in floats: every kernel and window copy starts on a multiple of it.
constexpr std::size_t max_width = 16;

using f64x4 = double __attribute__((vector_size(32)));

// cos/sin of start + n * step by rotation, four table rows at once: two trigonometric calls per
// row, not per point.
struct Rotors {
  Rotors(const double (&start)[4], double step) : dc(std::cos(step)), ds(std::sin(step)) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      c[lane] = std::cos(start[lane]);
      s[lane] = std::sin(start[lane]);
    }
  }
  void advance() {
    const f64x4 next_c = c * dc - s * ds;
    s = s * dc + c * ds;
    c = next_c;
  }
  f64x4 c, s;
  double dc, ds;
};

// Rows first..first+3 of the oversampled table: row q holds the windowed sinc at
// k + 1 - taps/2 - q/oversampling for k = 0..taps-1, i.e. the whole window for one fractional
// position. The window is the four-term Blackman-Harris, squared, spread over taps * oversampling
// points. Writes the rows one after the other and their sums to `sums`.
[[gnu::always_inline]] inline void raw_table_rows(std::size_t first, double cutoff, float* rows, double* sums) {
  constexpr double points = static_cast<double>(taps * oversampling);
  constexpr double pi = std::numbers::pi;
  const double sinc_step = pi * cutoff;
  double window_start[4], sinc_start[4];
  f64x4 m;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const std::size_t q = first + lane;
    const auto m0 = (1 - static_cast<std::int64_t>(taps / 2)) * static_cast<std::int64_t>(oversampling) -
                    static_cast<std::int64_t>(q);
    window_start[lane] = 2 * pi * (static_cast<double>(oversampling) - static_cast<double>(q)) / points;
    sinc_start[lane] = sinc_step * static_cast<double>(m0) / oversampling;
    m[lane] = static_cast<double>(m0);
  }
  Rotors window(window_start, 2 * pi / static_cast<double>(taps));
  Rotors sinc(sinc_start, sinc_step);
  f64x4 row_sums = {};
  for (std::size_t k = 0; k < taps; ++k) {
    const f64x4 c = window.c;
    const f64x4 blackman_harris = 0.35875 - 0.48829 * c + 0.14128 * (2 * c * c - 1) - 0.01168 * c * (4 * c * c - 3);
    const f64x4 arg = sinc_step * m / oversampling;
    const f64x4 shaped = blackman_harris * blackman_harris;
    const f64x4 value = m == 0 ? shaped : shaped * (sinc.s / arg);
    for (std::size_t lane = 0; lane < 4; ++lane) rows[lane * taps + k] = static_cast<float>(value[lane]);
    row_sums += value;
    m += static_cast<double>(oversampling);
    window.advance();
    sinc.advance();
  }
  for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] = row_sums[lane];
}

// The table's rows in order, four at a time, with the sum of rows 0..oversampling-1 that sets
// its scale. Holds the last eight rows only: kernels are built in the order of their rows. The
// windowed sinc is even, so row oversampling - q is row q reversed: the sum needs only the first
// half of the rows.
using RowMaker = void (*)(std::size_t first, double cutoff, float* rows, double* sums);

class TableRows {
 public:
  TableRows(RowMaker make, double cutoff) : make_(make), cutoff_(cutoff) {}

  // Row q, unscaled; q never below the rows asked for before minus one.
  const float* row(std::size_t q) {
    while (q >= next_) advance();
    return rows_[(q / 4) % 2] + (q % 4) * taps;
  }

  // Multiplies the rows by this for unity gain at DC, averaged over the fractional positions.
  float scale() {
    while (next_ < summed) advance();
    double sum = 0;
    for (std::size_t q = 0; q < summed; ++q) sum += sums_[q];
    for (std::size_t q = 1; q < oversampling - summed + 1; ++q) sum += sums_[q];  // the mirrored rows
    return static_cast<float>(static_cast<double>(oversampling) / sum);
  }

 private:
  static constexpr std::size_t summed = (oversampling / 2 + 4) / 4 * 4;

  void advance() {
    double sums[4];
    make_(next_, cutoff_, rows_[(next_ / 4) % 2], sums);
    if (next_ < summed) std::copy_n(sums, 4, sums_ + next_);
    next_ += 4;
  }

  RowMaker make_;
  double cutoff_;
  double sums_[summed];
  std::size_t next_ = 0;  // the first row not computed yet
  float rows_[2][4 * taps];
};

// The kernel for fractional position phase / phases, linearly between its two table rows.
[[gnu::always_inline]] inline void interpolate_kernel(const float* lower, const float* upper, std::uint64_t phase,
                                                      std::uint64_t phases, float* kernel) {
  const auto frac =
      static_cast<float>(static_cast<double>(phase * oversampling % phases) / static_cast<double>(phases));
  for (std::size_t k = 0; k < taps; ++k) kernel[k] = lower[k] + frac * (upper[k] - lower[k]);
}

// The rows that fractional position phase / phases lies between.
std::size_t lower_row(std::uint64_t phase, std::uint64_t phases) { return phase * oversampling / phases; }

// (An alias template would drop the attribute.)
template <std::size_t width>
struct VecOf {
  typedef float type __attribute__((vector_size(width * sizeof(float))));
};
template <std::size_t width>
using Vec = typename VecOf<width>::type;

// Lanes added pairwise, halves first: a few dependent adds rather than one per lane.
template <std::size_t width>
[[gnu::always_inline]] inline float horizontal_sum(Vec<width> v) {
  if constexpr (width == 1) {
    return v[0];
  } else {
    return [&]<std::size_t... lane>(std::index_sequence<lane...>) __attribute__((always_inline)) {
      const Vec<width / 2> low = __builtin_shufflevector(v, v, lane...);
      const Vec<width / 2> high = __builtin_shufflevector(v, v, (lane + width / 2)...);
      return horizontal_sum<width / 2>(low + high);
    }
    (std::make_index_sequence<width / 2>{});
  }
}

// The sums of `count` input windows under one kernel of `length` floats, so each kernel load
// serves every window. Kernels are aligned to the vector width, windows too unless the path reads
// them unaligned (see Frame). `lanes` running sums
// per window, whatever the count, so an output does not depend on how outputs were grouped (nor so
// on the chunk size). Vector values never cross a function boundary, so the baseline build keeps its
// ABI.
template <std::size_t width, std::size_t lanes, std::size_t length, std::size_t count>
[[gnu::always_inline]] inline void dots(const float* const* windows, const float* kernel, float* sums) {
  using V = Vec<width>;
  constexpr std::size_t paired = length / (width * lanes) * width * lanes;
  auto load = [](V & v, const float* from, std::size_t at) __attribute__((always_inline)) {
    std::memcpy(&v, from + at, sizeof v);
  };
  V acc[count][lanes] = {};
  for (std::size_t i = 0; i < paired; i += width * lanes) {
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      V k, x;
      load(k, kernel, i + width * lane);
#pragma GCC unroll 4
      for (std::size_t w = 0; w < count; ++w) {
        load(x, windows[w], i + width * lane);
        acc[w][lane] += x * k;
      }
    }
  }
#pragma GCC unroll 4
  for (std::size_t lane = 0; lane < (length - paired) / width; ++lane) {
    V k, x;
    load(k, kernel, paired + width * lane);
#pragma GCC unroll 4
    for (std::size_t w = 0; w < count; ++w) {
      load(x, windows[w], paired + width * lane);
      acc[w][lane] += x * k;
    }
  }
#pragma GCC unroll 4
  for (std::size_t w = 0; w < count; ++w) {
    V total = acc[w][0];
#pragma GCC unroll 4
    for (std::size_t lane = 1; lane < lanes; ++lane) total += acc[w][lane];
    sums[w] = horizontal_sum<width>(total);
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

using Layout = SincResampler::Layout;

// What one chunk's outputs are rendered from.
struct Frame {
  // Copy 0 holds `taps` samples of history, then the chunk, whose first sample is input sample
  // `chunk_start`; further copies follow `stride` apart, each one sample later than the one before.
  const float* window;
  std::size_t copies;
  std::size_t stride;
  std::uint64_t chunk_start;
  std::uint64_t end;
  Step step;
  Layout layout;
  const float* kernels;
  std::size_t period;
  float* scratch;
};

// Outputs that share a kernel, at most four, each with its window and its place in `out`.
struct Group {
  std::size_t size = 0;
  const float* windows[4];
  float* sums[4];
};

template <std::size_t width, std::size_t lanes, std::size_t length>
[[gnu::always_inline]] inline void render_group(const Group& group, const float* kernel) {
  auto run = [&]<std::size_t count>() __attribute__((always_inline)) {
    float sums[count];
    dots<width, lanes, length, count>(group.windows, kernel, sums);
    for (std::size_t w = 0; w < count; ++w) *group.sums[w] = sums[w];
  };
  switch (group.size) {
    case 4: run.template operator()<4>(); break;
    case 3: run.template operator()<3>(); break;
    case 2: run.template operator()<2>(); break;
    default: run.template operator()<1>(); break;
  }
}

// Output n and output n + period share a kernel, so they are worked out together: each kernel is
// read from memory once for up to four outputs instead of once each. `jobs` holds the window and
// the kernel of each output.
template <std::size_t width, std::size_t lanes, std::size_t length>
[[gnu::always_inline]] inline void render_jobs(std::span<const float* const> jobs, std::size_t period, float* sums) {
  const std::size_t count = jobs.size() / 2;
  for (std::size_t n = 0; n < std::min(count, period); ++n) {
    const float* kernel = jobs[2 * n + 1];
    Group group;
    for (std::size_t k = n; k < count; k += period) {
      group.windows[group.size] = jobs[2 * k];
      group.sums[group.size] = sums + k;
      if (++group.size == 4) {
        render_group<width, lanes, length>(group, kernel);
        group.size = 0;
      }
    }
    if (group.size > 0) render_group<width, lanes, length>(group, kernel);
  }
}

// Renders every output whose newest input sample lies before the frame's end.
template <std::size_t width, std::size_t lanes>
[[gnu::always_inline]] inline void render(const Frame& frame, Cursor& cursor, std::vector<const float*>& jobs,
                                          std::vector<float>& out) {
  const Step step = frame.step;
  jobs.clear();
  while (cursor.whole < frame.end) {
    const std::uint64_t offset = cursor.whole + 1 - frame.chunk_start;
    const std::uint64_t shift = offset % width;
    const float* window = frame.layout == Layout::shifted ? frame.window + (offset - shift)
                          : frame.copies > 1              ? frame.window + shift * frame.stride + (offset - shift)
                                                          : frame.window + offset;
    switch (frame.layout) {
      case Layout::shifted:
        jobs.push_back(window);
        jobs.push_back(frame.kernels + (cursor.phase * width + shift) * (taps + width));
        break;
      case Layout::per_phase:
        jobs.push_back(window);
        jobs.push_back(frame.kernels + cursor.phase * taps);
        break;
      case Layout::table: {
        const float* lower = frame.kernels + lower_row(cursor.phase, step.phases) * taps;
        interpolate_kernel(lower, lower + taps, cursor.phase, step.phases, frame.scratch);
        float sum[1];
        const float* const single[1] = {window};
        dots<width, lanes, taps, 1>(single, frame.scratch, sum);
        out.push_back(sum[0]);
        break;
      }
    }
    cursor.whole += step.whole;
    cursor.phase += step.phase;
    if (cursor.phase >= step.phases) {
      cursor.phase -= step.phases;
      ++cursor.whole;
    }
  }
  if (frame.layout == Layout::table) return;
  const std::size_t first = out.size();
  out.resize(first + jobs.size() / 2);
  if (frame.layout == Layout::shifted) {
    render_jobs<width, lanes, taps + width>(jobs, frame.period, out.data() + first);
  } else {
    render_jobs<width, lanes, taps>(jobs, frame.period, out.data() + first);
  }
}

using Renderer = void (*)(const Frame&, Cursor&, std::vector<const float*>&, std::vector<float>&);

// The dot products dominate: the same code is built once more for AVX2 with FMA and for AVX-512,
// and chosen at run time (a plain check rather than an ifunc, which the sanitizer runtimes cannot
// take).
void rows_baseline(std::size_t first, double cutoff, float* rows, double* sums) {
  raw_table_rows(first, cutoff, rows, sums);
}

void render_baseline(const Frame& frame, Cursor& cursor, std::vector<const float*>& jobs, std::vector<float>& out) {
  render<8, 2>(frame, cursor, jobs, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLMERE_RESAMPLE_DISPATCH 1
__attribute__((target("arch=x86-64-v3"))) void rows_v3(std::size_t first, double cutoff, float* rows, double* sums) {
  raw_table_rows(first, cutoff, rows, sums);
}

__attribute__((target("arch=x86-64-v3"))) void render_v3(const Frame& frame, Cursor& cursor,
                                                         std::vector<const float*>& jobs, std::vector<float>& out) {
  render<8, 2>(frame, cursor, jobs, out);
}

// Sixteen window copies would no longer fit the first-level cache: with per-position kernels the
// windows are read with unaligned loads instead. With 32 registers there is room for four running
// sums per window: kernels shared by only two or three outputs (44.1 kHz) would otherwise wait on
// the multiply-add latency.
__attribute__((target("arch=x86-64-v4"))) void render_v4(const Frame& frame, Cursor& cursor,
                                                         std::vector<const float*>& jobs, std::vector<float>& out) {
  if (frame.layout == Layout::shifted) {
    render<16, 2>(frame, cursor, jobs, out);
  } else {
    render<16, 4>(frame, cursor, jobs, out);
  }
}
#endif

struct Path {
  Renderer render;
  RowMaker rows;
  std::size_t shifted_width;  // vector width, in floats, for each layout
  std::size_t copied_width;
  bool copy_windows;  // or read them with unaligned loads
};

Path path_for(SincResampler::Vectors vectors) {
  switch (vectors) {
#ifdef QUILLMERE_RESAMPLE_DISPATCH
    case SincResampler::Vectors::avx512: return {&render_v4, &rows_v3, 16, 16, false};
    case SincResampler::Vectors::avx2: return {&render_v3, &rows_v3, 8, 8, true};
#endif
    default: return {&render_baseline, &rows_baseline, 8, 8, true};
  }
}

// Shifted kernels while they all fit the first-level cache together.
constexpr std::size_t max_shifted_kernels = 32;

std::size_t round_up(std::size_t n, std::size_t multiple) { return (n + multiple - 1) / multiple * multiple; }

}  // namespace

SincResampler::AlignedFloats::AlignedFloats(std::size_t size) : storage_(size + max_width, 0.0f) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  offset_ = (max_width - address / sizeof(float) % max_width) % max_width;
}

std::vector<SincResampler::Vectors> SincResampler::supported_vectors() {
  std::vector<Vectors> out{Vectors::baseline};
#ifdef QUILLMERE_RESAMPLE_DISPATCH
  if (__builtin_cpu_supports("x86-64-v3")) out.push_back(Vectors::avx2);
  if (__builtin_cpu_supports("x86-64-v4")) out.push_back(Vectors::avx512);
#endif
  return out;
}

std::expected<SincResampler, std::string> SincResampler::create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                                std::size_t chunk_size,
                                                                std::optional<Vectors> vectors) {
  if (source_rate == 0 || target_rate == 0) return std::unexpected("sample rates must be positive");
  if (chunk_size == 0) return std::unexpected("the chunk size must be positive");
  static const std::vector<Vectors> supported = supported_vectors();
  if (vectors && std::ranges::find(supported, *vectors) == supported.end()) {
    return std::unexpected("the CPU lacks these vector instructions");
  }
  return SincResampler(source_rate, target_rate, chunk_size, vectors.value_or(supported.back()));
}

SincResampler::SincResampler(std::uint32_t source_rate, std::uint32_t target_rate, std::size_t chunk_size,
                             Vectors vectors)
    : ratio_(static_cast<double>(target_rate) / static_cast<double>(source_rate)),
      cutoff_(ratio_ >= 1.0 ? cutoff_of_nyquist : cutoff_of_nyquist * static_cast<float>(ratio_)),
      chunk_size_(chunk_size),
      vectors_(vectors) {
  const std::uint64_t divisor = std::gcd(source_rate, target_rate);
  const std::uint64_t numerator = source_rate / divisor;
  phases_ = target_rate / divisor;
  whole_step_ = numerator / phases_;
  phase_step_ = numerator % phases_;

  const Path path = path_for(vectors);
  if (phases_ * path.shifted_width <= max_shifted_kernels) {
    layout_ = Layout::shifted;
    width_ = path.shifted_width;
    // Over `phases_` outputs the position moves on by `numerator` input samples.
    period_ = phases_ * (width_ / std::gcd(numerator, width_));
    copies_ = 1;
  } else {
    layout_ = phases_ <= max_precomputed_phases ? Layout::per_phase : Layout::table;
    width_ = path.copied_width;
    period_ = phases_;
    copies_ = path.copy_windows ? width_ : 1;
  }
  // Room behind the chunk for the shifted kernels' zeros to read.
  copy_stride_ = round_up(taps + chunk_size + max_width, max_width);
  window_ = AlignedFloats(copies_ * copy_stride_);
  build_kernels();
}

void SincResampler::build_kernels() {
  TableRows rows(path_for(vectors_).rows, cutoff_);
  if (layout_ == Layout::table) {
    kernels_ = AlignedFloats((oversampling + 1) * taps);
    for (std::size_t q = 0; q <= oversampling; ++q) std::copy_n(rows.row(q), taps, kernels_.data() + q * taps);
    scratch_ = AlignedFloats(taps);
    const float scale = rows.scale();
    for (float* v = kernels_.data(); v != kernels_.data() + (oversampling + 1) * taps; ++v) *v *= scale;
    return;
  }
  const std::size_t shifts = layout_ == Layout::shifted ? width_ : 1;
  const std::size_t length = layout_ == Layout::shifted ? taps + width_ : taps;
  kernels_ = AlignedFloats(phases_ * shifts * length);
  float kernel[taps];
  for (std::uint64_t phase = 0; phase < phases_; ++phase) {
    if (2 * phase <= phases_) {
      const std::size_t q = lower_row(phase, phases_);
      interpolate_kernel(rows.row(q), rows.row(q + 1), phase, phases_, kernel);
    } else {
      // The mirror image of position 1 - phase / phases, built already: the table's second half
      // is never computed.
      const float* mirror = kernels_.data() + (phases_ - phase) * shifts * length;
      std::reverse_copy(mirror, mirror + taps, kernel);
    }
    // Shift s has s zeros before the kernel, so that it meets a window s samples past an
    // aligned start.
    for (std::size_t shift = 0; shift < shifts; ++shift) {
      std::copy_n(kernel, taps, kernels_.data() + (phase * shifts + shift) * length + shift);
    }
  }
  const float scale = rows.scale();
  for (float* v = kernels_.data(); v != kernels_.data() + phases_ * shifts * length; ++v) *v *= scale;
}

void SincResampler::process(std::span<const float> chunk, std::vector<float>& out) {
  if (chunk.size() != chunk_size_) throw std::invalid_argument("SincResampler::process: wrong chunk size");
  float* const window = window_.data();
  const std::size_t length = taps + chunk_size_;
  std::copy(chunk.begin(), chunk.end(), window + taps);
  for (std::size_t shift = 1; shift < copies_; ++shift) {
    std::memcpy(window + shift * copy_stride_, window + shift, (length - shift) * sizeof(float));
  }
  const std::uint64_t end = consumed_ + chunk_size_;
  Cursor cursor{next_whole_, next_phase_};
  const Frame frame{window,  copies_,         copy_stride_, consumed_,      end, {whole_step_, phase_step_, phases_},
                    layout_, kernels_.data(), period_,      scratch_.data()};
  path_for(vectors_).render(frame, cursor, jobs_, out);
  next_whole_ = cursor.whole;
  next_phase_ = cursor.phase;
  consumed_ = end;
  std::memmove(window, window + chunk_size_, taps * sizeof(float));
}

}  // namespace quillmere
