// The script runner's costs: one run of quillmere-osascript that does nothing, the frontmost
// application lookup, and a paste until the text shows in a GTK entry of another process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "../tests/platform/child_process.hpp"
#include "../tests/platform/paste_target.hpp"
#include "paste_scripts.hpp"
#include "platform/linux/process_script_runner.hpp"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

bool have_display() { return !std::getenv("QM_ENV_X11_ERROR") && std::getenv("DISPLAY"); }

void BM_ScriptRunnerStart(benchmark::State& state) {
  ProcessScriptRunner runner;
  for (auto _ : state) benchmark::DoNotOptimize(runner.run("unknown script"));
}
BENCHMARK(BM_ScriptRunnerStart)->Unit(benchmark::kMillisecond);

void BM_FrontmostAppName(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  ProcessScriptRunner runner;
  for (auto _ : state) benchmark::DoNotOptimize(runner.run(frontmost_app_script));
}
BENCHMARK(BM_FrontmostAppName)->Unit(benchmark::kMillisecond);

void BM_PasteToTargetText(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  testing::PasteTarget target("qm-bench", "QmBench");
  if (!target.wait_until_focused()) return state.SkipWithError("the paste target did not get the focus");
  ProcessScriptRunner runner;
  const std::string file = "/tmp/quillmere-paste-bench-" + std::to_string(::getpid());
  std::string expected;
  int round = 0;
  for (auto _ : state) {
    const std::string text = "paste " + std::to_string(++round) + " ";
    std::ofstream(file) << text;
    testing::ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-i", file}, true);
    int tries = 0;
    while (testing::run_command({"xclip", "-selection", "clipboard", "-o"}, true).output != text)
      if (++tries == 200) return state.SkipWithError("xclip did not take the clipboard");
    expected += text;
    const auto started = Clock::now();
    runner.run(paste_script);
    if (target.wait_for_text(expected) != expected) return state.SkipWithError("the paste did not arrive");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  std::remove(file.c_str());
}
BENCHMARK(BM_PasteToTargetText)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmere
