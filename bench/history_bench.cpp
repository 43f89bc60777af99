// The history store at the sizes it is used with: trimming to 1,000 kept rows after each insert,
// and the table scan of a search over 10,000 rows.

#include <benchmark/benchmark.h>

#include "history/history.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

const char* const WORDS[] = {"meeting",  "notes",   "quick",  "brown", "fox",  "send",  "email",
                             "tomorrow", "project", "update", "call",  "back", "later", "draft"};

TranscriptionEntry sample_entry(std::int64_t n) {
  std::string text;
  for (int w = 0; w < 12; ++w) {
    if (w > 0) text += ' ';
    text += WORDS[static_cast<std::size_t>(n * 7 + w * 3) % std::size(WORDS)];
  }
  return {0, text + " #" + std::to_string(n), 1'700'000'000 + n, 4200, "backend", "en"};
}

HistoryManager filled(const std::filesystem::path& path, std::int64_t rows) {
  auto history = HistoryManager::open(path);
  if (!history) throw std::runtime_error(history.error());
  for (std::int64_t n = 0; n < rows; ++n) (void)history->insert_with_limit(sample_entry(n), 0);
  return std::move(*history);
}

void BM_InsertWithLimitKeeping1000(benchmark::State& state) {
  quillmere::test::TempDir dir;
  const auto path = dir.path() / "history.db";
  std::int64_t n = 1000;
  { filled(path, n); }
  const bool reopen = state.range(0) != 0;
  auto kept = HistoryManager::open(path);
  for (auto _ : state) {
    if (reopen) kept = HistoryManager::open(path);  // as the pipeline does, one connection each
    auto id = kept->insert_with_limit(sample_entry(n++), 1000);
    if (!id) state.SkipWithError(id.error().c_str());
  }
  state.SetLabel(reopen ? "open + insert" : "insert on one connection");
}
BENCHMARK(BM_InsertWithLimitKeeping1000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SearchOver10000(benchmark::State& state) {
  quillmere::test::TempDir dir;
  auto history = filled(dir.path() / "history.db", 10'000);
  const char* query = state.range(0) == 0 ? "quick send" : "no such words";
  for (auto _ : state) {
    auto found = history.search(query, 100);
    if (!found) state.SkipWithError(found.error().c_str());
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(state.range(0) == 0 ? "matches, limit 100" : "no match, full scan");
}
BENCHMARK(BM_SearchOver10000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmere
