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
// Outputs per block with block kernels: one per lane of the widest vector, so a kernel row is
// one aligned load there.
constexpr std::size_t lanes = 16;
// Running sums per lane and side of a block (see accumulate).
constexpr std::size_t chains = 4;
// Beyond this many fractional positions, or floats of block kernels (2 MiB), the kernels would
// take more memory than the table.
constexpr std::uint64_t max_precomputed_phases = 1024;
constexpr std::size_t max_block_kernel_floats = std::size_t{1} << 19;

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

// Takes the vector by reference: vector values never cross a function boundary, so the baseline
// build keeps its ABI.
template <typename V>
[[gnu::always_inline]] inline void load(V& v, const float* from) {
  std::memcpy(&v, from, sizeof v);
}

// One window (read unaligned) under one kernel, with `sums` running sums so that the additions
// do not wait on each other.
template <std::size_t width, std::size_t sums>
[[gnu::always_inline]] inline float dot(const float* window, const float* kernel) {
  using V = Vec<width>;
  static_assert(taps % (width * sums) == 0);
  V acc[sums] = {};
  for (std::size_t i = 0; i < taps; i += width * sums) {
#pragma GCC unroll 4
    for (std::size_t s = 0; s < sums; ++s) {
      V x, k;
      load(x, window + i + width * s);
      load(k, kernel + i + width * s);
      acc[s] += x * k;
    }
  }
#pragma GCC unroll 4
  for (std::size_t s = 1; s < sums; ++s) acc[0] += acc[s];
  return horizontal_sum<width>(acc[0]);
}

// Blocks that share a block kernel, each from its own input: row d of the kernel meets sample d of
// each input. Rounding error grows with the running sum a product is added to, so the rows are
// taken from both ends toward the middle, where the lanes' largest taps lie, into `chains` running
// sums per side (row d into sum d % chains), added up pairwise at the end.
template <std::size_t width, std::size_t count>
[[gnu::always_inline]] inline void accumulate(const float* kernel, std::size_t rows, std::size_t middle,
                                              const float* const* inputs, float (*sums)[lanes]) {
  using V = Vec<width>;
  constexpr std::size_t parts = lanes / width;
  auto add_rows = [&](V(&acc)[chains][count][parts], std::size_t d) __attribute__((always_inline)) {
#pragma GCC unroll 16
    for (std::size_t c = 0; c < chains; ++c) {
      V k[parts];
#pragma GCC unroll 4
      for (std::size_t p = 0; p < parts; ++p) load(k[p], kernel + (d + c) * lanes + p * width);
#pragma GCC unroll 16
      for (std::size_t b = 0; b < count; ++b) {
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) acc[c][b][p] += inputs[b][d + c] * k[p];
      }
    }
  };
  auto add_up = [](V(&acc)[chains][count][parts]) __attribute__((always_inline)) {
#pragma GCC unroll 16
    for (std::size_t half = chains / 2; half > 0; half /= 2) {
#pragma GCC unroll 16
      for (std::size_t c = 0; c < half; ++c) {
#pragma GCC unroll 16
        for (std::size_t b = 0; b < count; ++b) {
#pragma GCC unroll 4
          for (std::size_t p = 0; p < parts; ++p) acc[c][b][p] += acc[c + half][b][p];
        }
      }
    }
  };
  V left[chains][count][parts] = {};
  for (std::size_t d = 0; d < middle; d += chains) add_rows(left, d);
  add_up(left);
  V right[chains][count][parts] = {};
  for (std::size_t d = rows; d > middle; d -= chains) add_rows(right, d - chains);
  add_up(right);
#pragma GCC unroll 16
  for (std::size_t b = 0; b < count; ++b) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < parts; ++p) {
      const V total = left[0][b][p] + right[0][b][p];
      std::memcpy(sums[b] + p * width, &total, sizeof total);
    }
  }
}

// accumulate() for a count known only at run time, up to `most`.
template <std::size_t width, std::size_t most>
[[gnu::always_inline]] inline void accumulate_some(std::size_t count, const float* kernel, std::size_t rows,
                                                   std::size_t middle, const float* const* inputs,
                                                   float (*sums)[lanes]) {
  if constexpr (most > 1) {
    if (count < most) return accumulate_some<width, most - 1>(count, kernel, rows, middle, inputs, sums);
  }
  accumulate<width, most>(kernel, rows, middle, inputs, sums);
}

using Layout = SincResampler::Layout;

// The newest input sample output j reads, with numerator / phases input samples per output.
std::uint64_t newest_input(std::uint64_t j, std::uint64_t numerator, std::uint64_t phases) {
  return j * numerator / phases;
}

// Outputs [first, end) into out[0..), from `input`, whose element 0 is input position `origin`.
struct Frame {
  Layout layout;
  const float* kernels;
  std::size_t rows;
  std::size_t middle;
  std::size_t kinds;
  std::uint64_t numerator;
  std::uint64_t phases;
  float* scratch;
  const float* input;
  std::int64_t origin;
  std::uint64_t first;
  std::uint64_t end;
  float* out;

  std::uint64_t newest(std::uint64_t j) const { return newest_input(j, numerator, phases); }
  const float* window(std::uint64_t j) const {
    return input + (static_cast<std::int64_t>(newest(j)) - static_cast<std::int64_t>(taps - 1) - origin);
  }
};

// Block b covers outputs lanes * b to lanes * b + lanes - 1, and block b + kinds uses the same
// block kernel: each block kernel is loaded once for up to `group` blocks.
template <std::size_t width, std::size_t group>
[[gnu::always_inline]] inline void render_blocks(const Frame& frame) {
  const std::uint64_t first_block = frame.first / lanes;
  const std::uint64_t end_block = (frame.end + lanes - 1) / lanes;
  const float* inputs[group] = {};
  std::uint64_t starts[group] = {};
  float sums[group][lanes];
  for (std::uint64_t span = first_block; span < end_block; span += group * frame.kinds) {
    for (std::uint64_t block = span; block < std::min(span + frame.kinds, end_block); ++block) {
      std::size_t count = 0;
      for (std::uint64_t b = block; b < end_block && count < group; b += frame.kinds, ++count) {
        starts[count] = b * lanes;
        inputs[count] = frame.window(b * lanes);
      }
      const float* kernel = frame.kernels + block % frame.kinds * frame.rows * lanes;
      accumulate_some<width, group>(count, kernel, frame.rows, frame.middle, inputs, sums);
      for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t start = starts[n];
        if (start >= frame.first && start + lanes <= frame.end) {
          std::memcpy(frame.out + (start - frame.first), sums[n], sizeof sums[n]);
        } else {
          for (std::uint64_t j = std::max(start, frame.first); j < std::min(start + lanes, frame.end); ++j) {
            frame.out[j - frame.first] = sums[n][j - start];
          }
        }
      }
    }
  }
}

template <std::size_t width, std::size_t sums>
[[gnu::always_inline]] inline void render_table(const Frame& frame) {
  for (std::uint64_t j = frame.first; j < frame.end; ++j) {
    const std::uint64_t phase = j * frame.numerator % frame.phases;
    const float* lower = frame.kernels + lower_row(phase, frame.phases) * taps;
    interpolate_kernel(lower, lower + taps, phase, frame.phases, frame.scratch);
    frame.out[j - frame.first] = dot<width, sums>(frame.window(j), frame.scratch);
  }
}

template <std::size_t width, std::size_t group, std::size_t sums>
[[gnu::always_inline]] inline void render(const Frame& frame) {
  if (frame.layout == Layout::blocks) {
    render_blocks<width, group>(frame);
  } else {
    render_table<width, sums>(frame);
  }
}

using Renderer = void (*)(const Frame&);

// The arithmetic dominates: the same code is built once more for AVX2 with FMA and for AVX-512,
// and chosen at run time (a plain check rather than an ifunc, which the sanitizer runtimes cannot
// take). The group of blocks that share a block kernel is as large as the registers allow: eight
// running sums per block, the left side's added up while the right side's run, and a kernel row.
void rows_baseline(std::size_t first, double cutoff, float* rows, double* sums) {
  raw_table_rows(first, cutoff, rows, sums);
}

void render_baseline(const Frame& frame) { render<4, 1, 4>(frame); }

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLMERE_RESAMPLE_DISPATCH 1
__attribute__((target("arch=x86-64-v3"))) void rows_v3(std::size_t first, double cutoff, float* rows, double* sums) {
  raw_table_rows(first, cutoff, rows, sums);
}

__attribute__((target("arch=x86-64-v3"))) void render_v3(const Frame& frame) { render<8, 1, 2>(frame); }

__attribute__((target("arch=x86-64-v4"))) void render_v4(const Frame& frame) { render<16, 6, 4>(frame); }
#endif

struct Path {
  Renderer render;
  RowMaker rows;
};

Path path_for(SincResampler::Vectors vectors) {
  switch (vectors) {
#ifdef QUILLMERE_RESAMPLE_DISPATCH
    case SincResampler::Vectors::avx512: return {&render_v4, &rows_v3};
    case SincResampler::Vectors::avx2: return {&render_v3, &rows_v3};
#endif
    default: return {&render_baseline, &rows_baseline};
  }
}

std::uint64_t round_up(std::uint64_t n, std::uint64_t multiple) { return (n + multiple - 1) / multiple * multiple; }

}  // namespace

SincResampler::AlignedFloats::AlignedFloats(std::size_t size) : storage_(size + lanes, 0.0f) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  offset_ = (lanes - address / sizeof(float) % lanes) % lanes;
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
  numerator_ = source_rate / divisor;
  phases_ = target_rate / divisor;

  // Every lanes * kinds_ outputs, a whole number of times phases_, the positions start over.
  const bool few_phases = phases_ <= max_precomputed_phases;
  kinds_ = few_phases ? phases_ / std::gcd(phases_, std::uint64_t{lanes}) : 1;
  std::uint64_t spread = 0;  // input samples from a block's first window to its last
  for (std::uint64_t kind = 0; kind < kinds_; ++kind) {
    spread = std::max(spread, newest(kind * lanes + lanes - 1) - newest(kind * lanes));
  }
  // Whole numbers of rows for the running sums on either side of the middle (see accumulate).
  rows_ = round_up(taps + spread, chains);
  middle_ = (taps + spread) / 2 / chains * chains;
  layout_ = few_phases && kinds_ * rows_ * lanes <= max_block_kernel_floats ? Layout::blocks : Layout::table;
  if (layout_ == Layout::table) rows_ = taps;
  block_ = layout_ == Layout::blocks ? lanes : 1;
  history_.assign(rows_ - 1, 0.0f);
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
  std::vector<float> kernels(phases_ * taps);
  for (std::uint64_t phase = 0; phase < phases_; ++phase) {
    float* kernel = kernels.data() + phase * taps;
    if (2 * phase <= phases_) {
      const std::size_t q = lower_row(phase, phases_);
      interpolate_kernel(rows.row(q), rows.row(q + 1), phase, phases_, kernel);
    } else {
      // The mirror image of position 1 - phase / phases, built already: the table's second half
      // is never computed.
      const float* mirror = kernels.data() + (phases_ - phase) * taps;
      std::reverse_copy(mirror, mirror + taps, kernel);
    }
  }
  // Lane l of a block meets its window from the row of its newest sample's distance to the
  // block's first newest sample on; zeros around it.
  const float scale = rows.scale();
  kernels_ = AlignedFloats(kinds_ * rows_ * lanes);
  for (std::uint64_t kind = 0; kind < kinds_; ++kind) {
    float* block = kernels_.data() + kind * rows_ * lanes;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::uint64_t j = kind * lanes + lane;
      const float* kernel = kernels.data() + j * numerator_ % phases_ * taps;
      const std::uint64_t row = newest(j) - newest(kind * lanes);
      for (std::size_t k = 0; k < taps; ++k) block[(row + k) * lanes + lane] = kernel[k] * scale;
    }
  }
}

std::uint64_t SincResampler::newest(std::uint64_t j) const { return newest_input(j, numerator_, phases_); }

std::uint64_t SincResampler::outputs_before(std::uint64_t position) const {
  return (position * phases_ + numerator_ - 1) / numerator_;
}

std::int64_t SincResampler::first_row(std::uint64_t b) const {
  return static_cast<std::int64_t>(newest(b * block_)) - static_cast<std::int64_t>(taps - 1);
}

void SincResampler::process(std::span<const float> chunk, std::vector<float>& out) {
  if (chunk.size() != chunk_size_) throw std::invalid_argument("SincResampler::process: wrong chunk size");
  process_all(chunk, out);
}

void SincResampler::process_all(std::span<const float> samples, std::vector<float>& out) {
  const std::uint64_t start = consumed_;
  const std::uint64_t end = start + round_up(samples.size(), chunk_size_);
  const std::uint64_t first = produced_;
  const std::uint64_t last = outputs_before(end);
  const std::size_t at = out.size();
  out.resize(at + (last - first));
  // Blocks read `samples` in place where all their rows lie inside it: from the first whose row 0
  // is not before it to the first whose last row is past it.
  const auto in_place_end = static_cast<std::int64_t>(start + samples.size() + taps) - static_cast<std::int64_t>(rows_);
  const std::uint64_t from = std::clamp(round_up(outputs_before(start + taps - 1), block_), first, last);
  const std::uint64_t to = std::clamp(
      in_place_end <= 0 ? 0 : round_up(outputs_before(static_cast<std::uint64_t>(in_place_end)), block_), from, last);
  render_gathered(samples, start, first, from, out.data() + at);
  render(samples.data(), static_cast<std::int64_t>(start), from, to, out.data() + at + (from - first));
  render_gathered(samples, start, to, last, out.data() + at + (to - first));

  const auto kept_to = static_cast<std::int64_t>(end);
  gather(samples, start, kept_to - static_cast<std::int64_t>(history_.size()), kept_to);
  std::swap(history_, gathered_);
  consumed_ = end;
  produced_ = last;
}

void SincResampler::render(const float* input, std::int64_t origin, std::uint64_t first, std::uint64_t end,
                           float* out) {
  if (first == end) return;
  const Frame frame{layout_,         kernels_.data(), rows_,  middle_, kinds_, numerator_, phases_,
                    scratch_.data(), input,           origin, first,   end,    out};
  path_for(vectors_).render(frame);
}

void SincResampler::render_gathered(std::span<const float> samples, std::uint64_t start, std::uint64_t first,
                                    std::uint64_t end, float* out) {
  if (first == end) return;
  const std::int64_t from = first_row(first / block_);
  gather(samples, start, from, first_row((end - 1) / block_) + static_cast<std::int64_t>(rows_));
  render(gathered_.data(), from, first, end, out);
}

// Input positions [from, to) into gathered_; the history reaches back far enough for any block
// that has an output at or after `start`.
void SincResampler::gather(std::span<const float> samples, std::uint64_t start, std::int64_t from, std::int64_t to) {
  const auto begin = static_cast<std::int64_t>(start);
  const auto history_begin = begin - static_cast<std::int64_t>(history_.size());
  const auto samples_end = begin + static_cast<std::int64_t>(samples.size());
  gathered_.resize(static_cast<std::size_t>(to - from));
  for (std::int64_t p = from; p < to; ++p) {
    gathered_[static_cast<std::size_t>(p - from)] = p < begin ? history_[static_cast<std::size_t>(p - history_begin)]
                                                    : p < samples_end ? samples[static_cast<std::size_t>(p - begin)]
                                                                      : 0.0f;
  }
}

}  // namespace quillmere
