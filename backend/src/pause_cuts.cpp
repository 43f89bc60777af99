#include "pause_cuts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::backend {

namespace {

constexpr std::size_t frames_per_second = 100;
// A frame is quiet below this share of the way from the recording's floor to its speech level.
constexpr double gate_share = 0.45;
// With less between floor and speech there is no telling pauses from words: no pause is found.
constexpr double min_range_db = 10.0;

std::vector<double> frame_levels_db(std::span<const std::int16_t> samples, std::size_t frame) {
  std::vector<double> levels;
  for (std::size_t begin = 0; begin < samples.size(); begin += frame) {
    auto part = samples.subspan(begin, std::min(frame, samples.size() - begin));
    double energy = 0;
    for (auto sample : part) energy += static_cast<double>(sample) * sample;
    levels.push_back(10.0 * std::log10(energy / static_cast<double>(part.size()) + 1.0));
  }
  return levels;
}

double percentile(std::vector<double> values, double share) {
  auto at = values.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// Which frames are quiet; none when the recording's levels cannot tell pauses from words.
std::vector<bool> quiet_frames(const std::vector<double>& levels) {
  double floor = percentile(levels, 0.05);
  double speech = percentile(levels, 0.95);
  if (speech - floor < min_range_db) return std::vector<bool>(levels.size(), false);
  double gate = floor + gate_share * (speech - floor);
  std::vector<bool> quiet;
  for (auto level : levels) quiet.push_back(level < gate);
  return quiet;
}

// The middle frame of every quiet run of at least `min_frames`.
std::vector<std::size_t> pause_middles(const std::vector<bool>& quiet, std::size_t min_frames) {
  std::vector<std::size_t> middles;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i <= quiet.size(); ++i) {
    if (i < quiet.size() && quiet[i]) continue;
    if (i - run_start >= min_frames) middles.push_back(run_start + (i - run_start) / 2);
    run_start = i + 1;
  }
  return middles;
}

// Frames a part may end at: the pauses and, in a stretch without one longer than half the
// longest part, its quietest frames, so that a cut is never more than that far from the next.
std::vector<std::size_t> cut_candidates(const std::vector<double>& levels, std::vector<std::size_t> pauses,
                                        std::size_t max_part) {
  pauses.push_back(levels.size());
  std::vector<std::size_t> candidates;
  std::size_t last = 0;
  for (auto pause : pauses) {
    while (pause - last > max_part / 2) {
      auto quietest = std::min_element(levels.begin() + static_cast<std::ptrdiff_t>(last + max_part / 4),
                                       levels.begin() + static_cast<std::ptrdiff_t>(last + max_part / 2));
      last = static_cast<std::size_t>(quietest - levels.begin());
      candidates.push_back(last);
    }
    if (pause > last) candidates.push_back(pause);
    last = pause;
  }
  return candidates;  // the last is the end
}

// The cuts, among the candidates, whose longest part is the shortest with at most `want` parts
// of `min_part` to `max_part` frames (fewer parts when that is as short); more parts only when
// `want` cannot keep to those lengths. Ties go to the earlier cut, so the choice is the same for
// the same levels.
std::vector<std::size_t> balanced_cuts(const std::vector<std::size_t>& candidates, std::size_t want,
                                       std::size_t min_part, std::size_t max_part) {
  constexpr auto none = std::numeric_limits<std::size_t>::max();
  const std::size_t n = candidates.size();
  const std::size_t most = std::min(n, want * 2 + 2);
  // longest[p][i]: the shortest longest part of p parts ending at candidate i; from[p][i]: the
  // candidate the last of them begins at (n for the recording's start).
  std::vector<std::vector<std::size_t>> longest(most + 1, std::vector<std::size_t>(n, none));
  std::vector<std::vector<std::size_t>> from(most + 1, std::vector<std::size_t>(n, none));
  for (std::size_t i = 0; i < n; ++i) {
    if (candidates[i] >= min_part && candidates[i] <= max_part) {
      longest[1][i] = candidates[i];
      from[1][i] = n;
    }
  }
  for (std::size_t p = 2; p <= most; ++p) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i; j-- > 0;) {
        auto length = candidates[i] - candidates[j];
        if (length > max_part) break;
        if (length < min_part || longest[p - 1][j] == none) continue;
        auto worst = std::max(longest[p - 1][j], length);
        if (worst < longest[p][i] || (worst == longest[p][i] && j < from[p][i])) {
          longest[p][i] = worst;
          from[p][i] = j;
        }
      }
    }
  }
  std::size_t parts = 0;
  for (std::size_t p = 1; p <= most; ++p) {
    if (longest[p][n - 1] == none) continue;
    bool within_want = p <= want;
    if (parts == 0 || (within_want && longest[p][n - 1] < longest[parts][n - 1])) parts = p;
    if (!within_want) break;
  }
  std::vector<std::size_t> cuts;
  if (parts == 0) return cuts;
  for (std::size_t at = from[parts][n - 1]; parts > 1; at = from[--parts][at]) cuts.push_back(candidates[at]);
  std::ranges::reverse(cuts);
  return cuts;
}

}  // namespace

std::vector<SampleRange> cut_at_pauses(std::span<const std::int16_t> samples, const CutRules& rules) {
  if (samples.empty()) return {};
  auto frame = std::max<std::size_t>(1, rules.sample_rate / frames_per_second);
  auto frames = [&](double seconds) { return static_cast<std::size_t>(seconds * frames_per_second); };
  const auto min_part = std::max<std::size_t>(1, frames(rules.min_part_seconds));
  const auto max_part = std::max(min_part * 2, frames(rules.max_part_seconds));
  auto levels = frame_levels_db(samples, frame);
  auto quiet = quiet_frames(levels);
  auto pauses = pause_middles(quiet, std::max<std::size_t>(1, frames(rules.min_pause_seconds)));
  // At least one part per decoder, and more for a recording they could not take in parts of a
  // round's length.
  const auto per_round =
      std::max<std::size_t>(1, rules.decoders) * std::clamp(frames(rules.round_part_seconds), min_part, max_part);
  const auto want = std::max<std::size_t>(1, rules.decoders) * ((levels.size() + per_round - 1) / per_round);
  auto cuts = balanced_cuts(cut_candidates(levels, std::move(pauses), max_part), want, min_part, max_part);

  // Each part without the quiet at its ends beyond a margin, and none that is all quiet: the
  // search would spend on them the time it spends on words.
  const auto margin = frames(rules.edge_quiet_seconds);
  cuts.push_back(levels.size());
  std::vector<SampleRange> parts;
  std::size_t begin = 0;
  for (auto end : cuts) {
    auto first = begin;
    while (first < end && quiet[first]) ++first;
    auto last = end;
    while (last > first && quiet[last - 1]) --last;
    if (first < last) {
      first = first - std::min(first - begin, margin);
      last = std::min(end, last + margin);
      parts.push_back({first * frame, std::min(samples.size(), last * frame)});
    }
    begin = end;
  }
  return parts;
}

}  // namespace quillmere::backend
