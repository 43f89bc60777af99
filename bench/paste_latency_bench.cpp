// The paste's costs on X11: the frontmost application lookup, the paste keystroke until the text
// shows in a GTK entry of another process, and the paste module's whole paste (activation, the
// fixed wait, the keystroke) until then, reported without the fixed 220 ms wait.
#include <cstdlib>
#include <fstream>
#include <functional>

#include <benchmark/benchmark.h>

#include "app/app_handle.hpp"
#include "paste/paste.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/desktop/paste_target.hpp"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

bool have_display() { return !std::getenv("QM_ENV_X11_ERROR") && std::getenv("DISPLAY"); }

void BM_FrontmostAppName(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  const auto desktop = X11Desktop::open();
  for (auto _ : state) benchmark::DoNotOptimize(desktop->frontmost_app_name());
}
BENCHMARK(BM_FrontmostAppName)->Unit(benchmark::kMillisecond);

// Times `paste` (which sends the paste of the clipboard) until the text shows in a GTK entry of
// another process, less `fixed`, with xclip holding a new text before each round.
void time_paste_until_text(benchmark::State& state, const std::function<void(const std::string& app)>& paste,
                           std::chrono::milliseconds fixed) {
  if (!have_display()) return state.SkipWithError("no X display");
  test::PasteTarget target("qm-bench", "QmBench");
  if (!target.wait_until_focused()) return state.SkipWithError("the paste target did not get the focus");
  const std::string file = "/tmp/quillmere-paste-bench-" + std::to_string(::getpid());
  std::string expected;
  int round = 0;
  for (auto _ : state) {
    const std::string text = "paste " + std::to_string(++round) + " ";
    std::ofstream(file) << text;
    test::ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-i", file}, true);
    int tries = 0;
    while (test::run_command({"xclip", "-selection", "clipboard", "-o"}, test::Stderr::discarded).output != text)
      if (++tries == 200) return state.SkipWithError("xclip did not take the clipboard");
    expected += text;
    const auto started = Clock::now();
    paste("QmBench");
    if (target.wait_for_text(expected) != expected) return state.SkipWithError("the paste did not arrive");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started - fixed).count());
  }
  std::remove(file.c_str());
}

void BM_PasteToTargetText(benchmark::State& state) {
  const auto desktop = X11Desktop::open();
  time_paste_until_text(state, [&](const std::string&) { static_cast<void>(desktop->send_paste_keystroke()); }, {});
}
BENCHMARK(BM_PasteToTargetText)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PasteToActiveAppWithoutFixedWait(benchmark::State& state) {
  auto app = std::make_shared<App>();
  app->services.desktop = X11Desktop::open();
  time_paste_until_text(
      state, [&](const std::string& name) { static_cast<void>(paste::paste_to_active_app(AppHandle(app), name)); },
      std::chrono::milliseconds(220));
}
BENCHMARK(BM_PasteToActiveAppWithoutFixedWait)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmere
