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
#include <span>
#include <string>
#include <vector>

namespace quillmere {

class SincResampler {
 public:
  static constexpr std::size_t taps = 256;
  static constexpr std::size_t oversampling = 256;
  static constexpr float cutoff_of_nyquist = 0.95f;

  // Fails for a zero rate or chunk size.
  static std::expected<SincResampler, std::string> create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                          std::size_t chunk_size);

  // Takes exactly chunk_size() samples and appends every output sample they complete.
  void process(std::span<const float> chunk, std::vector<float>& out);

  std::size_t chunk_size() const { return chunk_size_; }
  double ratio() const { return ratio_; }
  // Relative to the input's Nyquist frequency.
  float cutoff() const { return cutoff_; }

 private:
  SincResampler(std::uint32_t source_rate, std::uint32_t target_rate, std::size_t chunk_size);
  void build_kernels();

  double ratio_;
  float cutoff_;
  std::size_t chunk_size_;
  // Input samples per output sample, as whole_step_ + phase_step_ / phases_.
  std::uint64_t phases_;
  std::uint64_t whole_step_;
  std::uint64_t phase_step_;

  // Either one kernel per fractional position (phases_ rows), or, when there are too many, the
  // oversampled table (oversampling + 1 rows) with a scratch row interpolated per output.
  bool per_phase_ = false;
  std::vector<float> kernels_;
  std::vector<float> scratch_;
  std::vector<const float*> starts_;  // where each output of the current chunk reads its window

  // Input position of the next output's newest sample, split like the step.
  std::uint64_t next_whole_ = 0;
  std::uint64_t next_phase_ = 0;
  std::uint64_t consumed_ = 0;  // input samples before the current chunk
  std::vector<float> window_;   // the last `taps` input samples, then the current chunk
};

}  // namespace quillmere
