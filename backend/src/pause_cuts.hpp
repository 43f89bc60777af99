#pragma once
// Where a long recording can be cut so its parts are recognised apart, at once: in the pauses
// between phrases, found with an energy gate over 10 ms frames, chosen so that the longest part
// is as short as it can be, since the parts finish when it does; the quiet around the speech of a
// part is left out. Only the recording's own levels decide (its quiet floor and its loud speech),
// so the same samples are always cut in the same places.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmere::backend {

struct CutRules {
  std::size_t sample_rate = 16000;
  double min_pause_seconds = 0.2;   // shorter gaps are within words (stops) or between close words
  double min_part_seconds = 2.5;    // no part shorter, so each has the context of a phrase
  double max_part_seconds = 20.0;   // a stretch with no pause is cut at its quietest frames within this
  double edge_quiet_seconds = 0.3;  // the quiet kept before and after the speech of a part
  std::size_t decoders = 4;         // parts recognised at once: as many parts, or a multiple for a long one
  // A recording longer than a part of this per decoder is cut in a multiple of that many parts,
  // so that its parts are about this long: a request waits for the next part to finish, and it
  // must not be one of the longest.
  double round_part_seconds = 10.0;
};

// Half-open sample ranges, in order, covering every sample but the quiet beyond the margin at a
// part's ends; none for no samples.
struct SampleRange {
  std::size_t begin;
  std::size_t end;
  bool operator==(const SampleRange&) const = default;
};

std::vector<SampleRange> cut_at_pauses(std::span<const std::int16_t> samples, const CutRules& rules = {});

}  // namespace quillmere::backend
