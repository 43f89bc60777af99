#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pause_cuts.hpp"

namespace quillmere::backend {
namespace {

constexpr std::size_t rate = 16000;

// A recording made of spans of "speech" (a loud, wavering tone) and "pause" (faint noise).
struct Span {
  bool speech;
  double seconds;
};

std::vector<std::int16_t> recording(const std::vector<Span>& spans) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> faint(-30, 30);
  std::vector<std::int16_t> out;
  for (const auto& span : spans) {
    auto count = static_cast<std::size_t>(span.seconds * rate);
    for (std::size_t i = 0; i < count; ++i) {
      double t = static_cast<double>(out.size()) / rate;
      double loud = 8000.0 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 220 * t);
      out.push_back(static_cast<std::int16_t>(span.speech ? loud : faint(random)));
    }
  }
  return out;
}

// The seconds at which the parts after the first begin.
std::vector<double> cut_seconds(const std::vector<SampleRange>& parts) {
  std::vector<double> out;
  for (std::size_t i = 1; i < parts.size(); ++i) out.push_back(static_cast<double>(parts[i].begin) / rate);
  return out;
}

void expect_in_order(const std::vector<SampleRange>& parts, std::size_t samples) {
  ASSERT_FALSE(parts.empty());
  EXPECT_LE(parts.back().end, samples);
  for (std::size_t i = 1; i < parts.size(); ++i) EXPECT_LE(parts[i - 1].end, parts[i].begin);
  for (const auto& part : parts) EXPECT_LT(part.begin, part.end);
}

void expect_whole_and_in_order(const std::vector<SampleRange>& parts, std::size_t samples) {
  expect_in_order(parts, samples);
  EXPECT_EQ(parts.front().begin, 0u);
  EXPECT_EQ(parts.back().end, samples);
  for (std::size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(parts[i].begin, parts[i - 1].end);
}

// `spans` cut by `rules` whole and in order, after the first part at `cuts` (seconds, to within a
// frame).
void expect_cuts(const std::vector<Span>& spans, const CutRules& rules, const std::vector<double>& cuts,
                 const char* what) {
  SCOPED_TRACE(what);
  auto samples = recording(spans);
  auto parts = cut_at_pauses(samples, rules);
  expect_whole_and_in_order(parts, samples.size());
  auto got = cut_seconds(parts);
  ASSERT_EQ(got.size(), cuts.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], cuts[i], 0.011);
}

// Keeps every quiet stretch, so that only the choice of cuts shows.
constexpr double keep_quiet = 60;

TEST(PauseCuts, CutsInTheMiddleOfPausesBetweenPartsLongEnough) {
  struct Case {
    const char* what;
    std::vector<Span> spans;
    std::vector<double> cuts;  // seconds, to within a frame
  };
  const Case cases[] = {
      {"two phrases", {{false, 0.5}, {true, 4}, {false, 1}, {true, 4}, {false, 0.5}}, {5.0}},
      {"a gap too short to be a pause", {{false, 0.5}, {true, 4}, {false, 0.2}, {true, 4}, {false, 0.5}}, {}},
      {"the first pause comes too early",
       {{false, 0.2}, {true, 1}, {false, 0.6}, {true, 3}, {false, 0.6}, {true, 3.5}, {false, 0.2}},
       {5.1}},
      {"the last part would be too short", {{false, 0.2}, {true, 5}, {false, 0.6}, {true, 1}, {false, 0.2}}, {}},
      {"three phrases", {{true, 3.5}, {false, 0.4}, {true, 3.5}, {false, 0.4}, {true, 3.5}}, {3.7, 7.6}},
      {"short", {{false, 0.1}, {true, 1.5}, {false, 0.1}}, {}},
  };
  const CutRules rules{.sample_rate = rate,
                       .min_pause_seconds = 0.3,
                       .min_part_seconds = 3,
                       .max_part_seconds = 20,
                       .edge_quiet_seconds = keep_quiet};
  for (const auto& c : cases) expect_cuts(c.spans, rules, c.cuts, c.what);
}

TEST(PauseCuts, TheLongestPartIsAsShortAsThePausesAndTheDecodersAllow) {
  struct Case {
    const char* what;
    std::size_t decoders;
    std::vector<Span> spans;
    std::vector<double> cuts;  // seconds, to within a frame
  };
  const Case cases[] = {
      {"the pause nearer the middle, not the first one far enough in",
       2,
       {{true, 3}, {false, 0.4}, {true, 1.5}, {false, 0.4}, {true, 3.5}},
       {5.1}},
      {"a part per decoder, two short phrases joined",
       3,
       {{true, 3.6}, {false, 0.4}, {true, 2.6}, {false, 0.4}, {true, 2.6}, {false, 0.4}, {true, 2.6}},
       {3.8, 6.8}},
      {"no more parts than make the longest shorter",
       4,
       {{true, 6}, {false, 0.4}, {true, 2.6}, {false, 0.4}, {true, 2.6}},
       {6.2}},
      {"one decoder takes a short recording whole", 1, {{true, 3}, {false, 0.4}, {true, 3}}, {}},
  };
  for (const auto& c : cases) {
    const CutRules rules{.sample_rate = rate,
                         .min_pause_seconds = 0.3,
                         .min_part_seconds = 2.5,
                         .max_part_seconds = 20,
                         .edge_quiet_seconds = keep_quiet,
                         .decoders = c.decoders};
    expect_cuts(c.spans, rules, c.cuts, c.what);
  }
}

TEST(PauseCuts, EveryPartKeepsBetweenTheShortestAndLongestLength) {
  // Speech of every shape: phrases and pauses of random lengths, and stretches with no pause.
  CutRules rules;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phrase(0.3, seed % 3 == 0 ? 45.0 : 7.0);
    constexpr double longest_pause = 1.2;
    std::uniform_real_distribution<double> pause(0.05, longest_pause);
    std::vector<Span> spans;
    double seconds = 0;
    while (seconds < 100) {
      spans.push_back({true, phrase(random)});
      spans.push_back({false, pause(random)});
      seconds += spans[spans.size() - 2].seconds + spans.back().seconds;
    }
    auto samples = recording(spans);
    auto parts = cut_at_pauses(samples, rules);
    expect_in_order(parts, samples.size());
    EXPECT_GE(parts.size(), rules.decoders) << "seed " << seed;
    for (const auto& part : parts) {
      double length = static_cast<double>(part.end - part.begin) / rate;
      EXPECT_LE(length, rules.max_part_seconds + 0.01) << "seed " << seed;
      // The shortest length holds between cuts, in the middles of pauses; the quiet left out at
      // the ends takes from it.
      EXPECT_GE(length + 2 * (longest_pause / 2 - rules.edge_quiet_seconds), rules.min_part_seconds) << "seed " << seed;
    }
    EXPECT_EQ(cut_at_pauses(samples, rules), parts) << "the same samples were cut elsewhere";
  }
}

TEST(PauseCuts, ALongRecordingsPartsAreAboutARoundsLength) {
  // Two minutes of phrases of 4.5 s: cut in parts of twice that, not in a part per decoder for
  // each 80 s, whose 15 s would be what another request waits for.
  std::vector<Span> spans;
  for (int i = 0; i < 24; ++i) spans.insert(spans.end(), {{true, 4.5}, {false, 0.5}});
  auto samples = recording(spans);
  const CutRules rules{.sample_rate = rate, .decoders = 4, .round_part_seconds = 10};
  auto parts = cut_at_pauses(samples, rules);
  expect_in_order(parts, samples.size());
  EXPECT_EQ(parts.size() % rules.decoders, 0u) << "not whole rounds";
  // Two phrases, the pause between and the quiet kept at the ends.
  for (const auto& part : parts) EXPECT_LE(static_cast<double>(part.end - part.begin) / rate, 10.2);
}

TEST(PauseCuts, QuietBeyondTheMarginAtAPartsEndsIsLeftOut) {
  struct Case {
    const char* what;
    std::size_t decoders;
    std::vector<Span> spans;
    std::vector<std::pair<double, double>> parts;  // seconds, to within a frame
  };
  const Case cases[] = {
      {"quiet before and after", 1, {{false, 1}, {true, 3}, {false, 2}}, {{0.7, 4.3}}},
      {"quiet within the margin", 1, {{false, 0.2}, {true, 3}, {false, 0.1}}, {{0, 3.3}}},
      {"a long pause between parts", 2, {{true, 3}, {false, 2}, {true, 3}}, {{0, 3.3}, {4.7, 8}}},
  };
  const CutRules rules{.min_part_seconds = 2.5, .edge_quiet_seconds = 0.3};
  for (const auto& c : cases) {
    auto custom = rules;
    custom.decoders = c.decoders;
    auto samples = recording(c.spans);
    auto parts = cut_at_pauses(samples, custom);
    expect_in_order(parts, samples.size());
    ASSERT_EQ(parts.size(), c.parts.size()) << c.what;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(parts[i].begin) / rate, c.parts[i].first, 0.011) << c.what;
      EXPECT_NEAR(static_cast<double>(parts[i].end) / rate, c.parts[i].second, 0.011) << c.what;
    }
  }
}

TEST(PauseCuts, LevelAloneDecidesNotTheNoiseInIt) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
  };
  const Case cases[] = {
      {"digital silence", std::vector<std::int16_t>(rate * 30, 0)},
      {"one level of noise", recording({{false, 30}})},
      {"one sample", {1234}},
  };
  for (const auto& c : cases) {
    auto parts = cut_at_pauses(c.samples);
    expect_whole_and_in_order(parts, c.samples.size());
    EXPECT_LE(parts.size(), CutRules{}.decoders)
        << c.what << ": cut more than speech without a pause, where there is nothing to tell pauses from";
  }
  EXPECT_TRUE(cut_at_pauses({}).empty());
}

}  // namespace
}  // namespace quillmere::backend
