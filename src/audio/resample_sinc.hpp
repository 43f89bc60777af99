#pragma once
// Windowed-sinc resampler for one channel at a fixed ratio, fed fixed-size input chunks.
//
// Output sample j is the input interpolated at input position j * source/target - taps/2, so the
// output lags the input by half the filter length; positions are kept as exact fractions of the
// two rates, so they never drift. Filter values come from a table oversampled 256 times and are
// interpolated linearly between its points. When the ratio visits few distinct fractional
// positions (48 kHz -> 16 kHz: one, 44.1 kHz -> 16 kHz: 160) the interpolated kernel of each is
// precomputed, leaving one dot product per output sample.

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

  // The instruction sets the dot products are built for; the best one the CPU has is the default.
  enum class Vectors { baseline, avx2, avx512 };
  static std::vector<Vectors> supported_vectors();

  // Fails for a zero rate or chunk size, or for vectors the CPU does not have.
  static std::expected<SincResampler, std::string> create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                          std::size_t chunk_size,
                                                          std::optional<Vectors> vectors = std::nullopt);

  // Takes exactly chunk_size() samples and appends every output sample they complete.
  void process(std::span<const float> chunk, std::vector<float>& out);

  std::size_t chunk_size() const { return chunk_size_; }
  double ratio() const { return ratio_; }
  // Relative to the input's Nyquist frequency.
  float cutoff() const { return cutoff_; }

  enum class Layout { shifted, per_phase, table };  // of the kernels, see below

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

  double ratio_;
  float cutoff_;
  std::size_t chunk_size_;
  Vectors vectors_;
  // Input samples per output sample, as whole_step_ + phase_step_ / phases_.
  std::uint64_t phases_;
  std::uint64_t whole_step_;
  std::uint64_t phase_step_;

  // How the kernels are laid out (Layout), chosen by the number of fractional positions:
  // - shifted: for each position, its kernel once per vector width shift (`width` + taps long,
  //   zeros around it), so that windows are read with aligned loads from copy 0 of window_;
  // - per position: one kernel each (taps long); windows come from the shifted copies in window_
  //   (with AVX-512, unaligned from copy 0: sixteen copies would not fit the first-level cache);
  // - table: the oversampled table (oversampling + 1 rows) with a scratch row interpolated per
  //   output, when precomputed kernels would take more memory than the table.
  Layout layout_;
  std::size_t width_;   // of the vectors, in floats
  std::size_t period_;  // outputs from one to the next that uses the same kernel
  AlignedFloats kernels_;
  AlignedFloats scratch_;
  std::vector<const float*> jobs_;  // window and kernel of each output of the current chunk

  // Input position of the next output's newest sample, split like the step.
  std::uint64_t next_whole_ = 0;
  std::uint64_t next_phase_ = 0;
  std::uint64_t consumed_ = 0;  // input samples before the current chunk
  // The last `taps` input samples, then the current chunk; with per-position kernels once per
  // vector width shift: copy s starts s samples later, so that every window is read with aligned
  // loads from one of them.
  std::size_t copies_;
  std::size_t copy_stride_;
  AlignedFloats window_;
};

}  // namespace quillmere
