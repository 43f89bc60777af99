// Memory of the GTK framework: the process with its main loop and no window (the web-view module,
// and with it WebKit, not loaded), and every process of the program with two windows open (the UI process
// plus WebKit's web and network processes). Counters are in MiB, each from a fresh process (what
// the other benchmarks allocated would count otherwise); run inside scripts/test-env.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "desktop_bench.hpp"
#include "platform/linux/gtk/web_views.hpp"

namespace {

using namespace std::chrono_literals;
using quillmere::GtkFramework;

using quillmere::bench::framework;
using quillmere::bench::run_loop_with;

void IdleLoopRss(benchmark::State& state) {
  if (!quillmere::bench::in_fresh_process()) {
    quillmere::bench::run_in_fresh_process(state, "IdleLoopRss", {"rss_mib"});
    return;
  }
  auto gtk = framework();
  if (!gtk) {
    state.SkipWithError("no X11 display: run inside scripts/test-env");
    return;
  }
  for (auto _ : state) run_loop_with(*gtk, [] { std::this_thread::sleep_for(300ms); });
  if (gtk->web_context_created()) state.SkipWithError("the web context was made without a window");
  state.counters["rss_mib"] = quillmere::bench::proc_field_mib("/proc/self/status", "VmRSS");
}
BENCHMARK(IdleLoopRss)->Iterations(1)->Unit(benchmark::kMillisecond);

void TwoWindowsRss(benchmark::State& state) {
  if (!quillmere::bench::in_fresh_process()) {
    quillmere::bench::run_in_fresh_process(state, "TwoWindowsRss", {"rss_mib", "pss_mib", "processes"});
    return;
  }
  auto gtk = framework();
  if (!gtk) {
    state.SkipWithError("no X11 display: run inside scripts/test-env");
    return;
  }
  std::atomic<int> loaded = 0;
  gtk->set_command_handler([&](std::string, nlohmann::json) -> quillmere::CommandResult {
    ++loaded;
    return nullptr;
  });
  double rss = 0, pss = 0, processes = 0;
  for (auto _ : state) {
    run_loop_with(*gtk, [&] {
      for (const std::string label : {"settings", "history"}) {
        quillmere::WindowBuilder builder;
        builder.label = label;
        builder.route = "index.html#" + label;
        auto window = gtk->create_window(builder);
        if (!window) return;
        (void)quillmere::bench::page_loaded(*std::dynamic_pointer_cast<quillmere::PageWindow>(*window), loaded);
      }
      std::this_thread::sleep_for(1s);  // let the web processes settle
      const auto memory = quillmere::bench::tree_memory();
      rss = memory.rss_mib;
      pss = memory.pss_mib;
      processes = memory.processes;
    });
  }
  if (loaded < 2) state.SkipWithError("the pages did not load");
  state.counters["rss_mib"] = rss;
  state.counters["pss_mib"] = pss;
  state.counters["processes"] = processes;
}
BENCHMARK(TwoWindowsRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
