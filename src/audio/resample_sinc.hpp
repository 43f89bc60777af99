#pragma once
// Windowed-sinc resampler for one channel at a fixed ratio, fed fixed-size input chunks.
//
// Output sample j is the input interpolated at input position j * source/target - taps/2, so the
// output lags the input by half the filter length; positions are kept as exact fractions of the
// two rates, so they never drift. Filter values come from a table oversampled 256 times and are
// interpolated linearly between its points.
//
// When the ratio visits few distinct fractional positions (48 kHz -> 16 kHz: one, 44.1 kHz ->
// 16 kHz: 160), outputs are worked out sixteen at a time, one per vector lane: a block kernel
// holds, for every input sample the sixteen windows cover, the tap each output gives it (zero
// outside its window), so a block is one multiply-add of a broadcast input sample per row, with
// no sums across lanes. The pattern of positions repeats, so few block kernels serve every block,
// and blocks that share one are worked out together, each row of it loaded once for all of them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmere {

class SincResampler {
 public:
  static constexpr std::size_t taps = 256;
  static constexpr std::size_t oversampling = 256;
  static constexpr float cutoff_of_nyquist = 0.95f;

  // The instruction sets the arithmetic is built for; the best one the CPU has is the default.
  enum class Vectors { baseline, avx2, avx512 };
  static std::vector<Vectors> supported_vectors();

  // Fails for a zero rate or chunk size, or for vectors the CPU does not have.
  static std::expected<SincResampler, std::string> create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                          std::size_t chunk_size,
                                                          std::optional<Vectors> vectors = std::nullopt);

  // Takes exactly chunk_size() samples and appends every output sample they complete.
  void process(std::span<const float> chunk, std::vector<float>& out);
  // The same as process() over `samples` cut into chunks, the last one padded with zeros, without
  // the chunks: each output is worked out from the samples in place.
  void process_all(std::span<const float> samples, std::vector<float>& out);

  std::size_t chunk_size() const { return chunk_size_; }
  double ratio() const { return ratio_; }
  // Relative to the input's Nyquist frequency.
  float cutoff() const { return cutoff_; }

  // How the kernels are laid out: block kernels (see above), or, when they would take too much
  // memory, the oversampled table itself (oversampling + 1 rows) with each output's kernel
  // interpolated on the way.
  enum class Layout { blocks, table };

 private:
  // Floats whose first element sits on a cache line, so that vector loads never straddle two.
  class AlignedFloats {
   public:
    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t size);
    AlignedFloats(AlignedFloats&&) = default;
    AlignedFloats& operator=(AlignedFloats&&) = default;
    float* data() { return storage_.data() + offset_; }
    const float* data() const { return storage_.data() + offset_; }

   private:
    std::vector<float> storage_;
    std::size_t offset_ = 0;
  };

  SincResampler(std::uint32_t source_rate, std::uint32_t target_rate, std::size_t chunk_size, Vectors vectors);
  void build_kernels();
  // The newest input sample of output j. This product and the one in outputs_before() fit 64 bits
  // for the first 2^32 samples at any rates, and for 10^16 at 44.1 kHz -> 16 kHz.
  std::uint64_t newest(std::uint64_t j) const;
  // The outputs whose newest input sample lies before input position `position`.
  std::uint64_t outputs_before(std::uint64_t position) const;
  // The input position that row 0 of block b meets.
  std::int64_t first_row(std::uint64_t b) const;
  // Outputs [first, end) into `out`, from input that holds position `origin` at `input[0]`.
  void render(const float* input, std::int64_t origin, std::uint64_t first, std::uint64_t end, float* out);
  // The same from a copy of the input positions they read, gathered from the history before
  // `start`, `samples` from `start` on and zeros after them.
  void render_gathered(std::span<const float> samples, std::uint64_t start, std::uint64_t first, std::uint64_t end,
                       float* out);
  void gather(std::span<const float> samples, std::uint64_t start, std::int64_t from, std::int64_t to);

  double ratio_;
  float cutoff_;
  std::size_t chunk_size_;
  Vectors vectors_;
  // Input samples per output sample: numerator_ / phases_, a reduced fraction.
  std::uint64_t numerator_;
  std::uint64_t phases_;

  Layout layout_;
  std::size_t block_;   // outputs per block: sixteen with block kernels, one with the table
  std::size_t rows_;    // input samples one block is worked out from
  std::size_t middle_;  // the row between the lanes' middle taps
  std::size_t kinds_;   // of blocks: block b uses block kernel b % kinds_
  AlignedFloats kernels_;
  AlignedFloats scratch_;  // one output's interpolated kernel, with the table

  std::uint64_t consumed_ = 0;  // input samples so far
  std::uint64_t produced_ = 0;  // output samples so far
  std::vector<float> history_;  // the last rows_ - 1 input samples, zeros before the first
  std::vector<float> gathered_;
};

}  // namespace quillmere
