// Wake-ups of an idle tray: how often the threads of this process (the bus worker, the main
// loop) run while the tray is registered and nothing changes. An idle tray has no timers.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/status_notifier_tray.hpp"
#include "tray_icon.hpp"

namespace {

// Context switches of every thread but the calling one, which only sleeps.
std::uint64_t other_threads_switches() {
  auto self = std::to_string(syscall(SYS_gettid));
  std::uint64_t switches = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        switches += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return switches;
}

void IdleTrayWakeups(benchmark::State& state) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread main_loop([loop] { g_main_loop_run(loop); });
  {
    quillmere::StatusNotifierTray tray("Quillmere");
    auto built = tray.build({.id = "main-tray",
                             .icon = quillmere::tray::draw_still_tray_icon(quillmere::tray::idle_tray_icon),
                             .menu = {{"quit", "Quit", true}}});
    if (!built) {
      state.SkipWithError(built.error().c_str());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // registration settles
      const auto window = std::chrono::seconds(state.range(0));
      for (auto _ : state) {
        auto before = other_threads_switches();
        std::this_thread::sleep_for(window);
        auto woken = other_threads_switches() - before;
        state.counters["wakeups_per_s"] = static_cast<double>(woken) / static_cast<double>(window.count());
      }
    }
  }
  g_idle_add(
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  main_loop.join();
  g_main_loop_unref(loop);
}

BENCHMARK(IdleTrayWakeups)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
