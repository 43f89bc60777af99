#pragma once
// Where a long recording can be cut so its parts are recognised apart: in the pauses between
// phrases, found with an energy gate over 10 ms frames. Only the recording's own levels decide
// (its quiet floor and its loud speech), so the same samples are always cut in the same places.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmere::backend {

struct CutRules {
  std::size_t sample_rate = 16000;
  double min_pause_seconds = 0.3;  // shorter gaps are within words (stops) or between close words
  double min_part_seconds = 4.0;   // no part shorter, so each has the context of a phrase
  double max_part_seconds = 20.0;  // a part with no pause is cut at its quietest frame past this
};

// Half-open sample ranges, in order, covering every sample once; none for no samples.
struct SampleRange {
  std::size_t begin;
  std::size_t end;
  bool operator==(const SampleRange&) const = default;
};

std::vector<SampleRange> cut_at_pauses(std::span<const std::int16_t> samples, const CutRules& rules = {});

}  // namespace quillmere::backend
