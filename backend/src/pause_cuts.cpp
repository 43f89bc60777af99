#include "pause_cuts.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::backend {

namespace {

constexpr std::size_t frames_per_second = 100;
// A frame is quiet below this share of the way from the recording's floor to its speech level.
constexpr double gate_share = 0.25;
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

// The middle frame of every quiet run of at least `min_frames`.
std::vector<std::size_t> pause_middles(const std::vector<double>& levels, std::size_t min_frames) {
  double floor = percentile(levels, 0.05);
  double speech = percentile(levels, 0.95);
  if (speech - floor < min_range_db) return {};
  double gate = floor + gate_share * (speech - floor);
  std::vector<std::size_t> middles;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i <= levels.size(); ++i) {
    if (i < levels.size() && levels[i] < gate) continue;
    if (i - run_start >= min_frames) middles.push_back(run_start + (i - run_start) / 2);
    run_start = i + 1;
  }
  return middles;
}

}  // namespace

std::vector<SampleRange> cut_at_pauses(std::span<const std::int16_t> samples, const CutRules& rules) {
  if (samples.empty()) return {};
  auto frame = std::max<std::size_t>(1, rules.sample_rate / frames_per_second);
  auto frames = [&](double seconds) { return static_cast<std::size_t>(seconds * frames_per_second); };
  const auto min_part = std::max<std::size_t>(1, frames(rules.min_part_seconds));
  const auto max_part = std::max(min_part * 2, frames(rules.max_part_seconds));
  auto levels = frame_levels_db(samples, frame);
  const auto count = levels.size();

  std::vector<std::size_t> cuts;  // frame indices
  std::size_t last = 0;
  // A stretch with no pause is cut at its quietest frame in the second half of the longest part,
  // leaving the rest at least the shortest part.
  auto cut_long_parts_before = [&](std::size_t frame_limit) {
    while (frame_limit - last > max_part) {
      auto from = last + max_part / 2;
      auto to = std::min(last + max_part, count >= min_part ? count - min_part : 0);
      if (to <= from) return;
      auto quietest = std::min_element(levels.begin() + static_cast<std::ptrdiff_t>(from),
                                       levels.begin() + static_cast<std::ptrdiff_t>(to));
      last = static_cast<std::size_t>(quietest - levels.begin());
      cuts.push_back(last);
    }
  };
  for (auto middle : pause_middles(levels, std::max<std::size_t>(1, frames(rules.min_pause_seconds)))) {
    cut_long_parts_before(middle);
    if (middle >= last + min_part && count >= middle + min_part) {
      cuts.push_back(middle);
      last = middle;
    }
  }
  cut_long_parts_before(count);

  std::vector<SampleRange> parts;
  std::size_t begin = 0;
  for (auto cut : cuts) {
    parts.push_back({begin, cut * frame});
    begin = cut * frame;
  }
  parts.push_back({begin, samples.size()});
  return parts;
}

}  // namespace quillmere::backend
