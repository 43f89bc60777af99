// The desktop shell's cost, each figure from a fresh process inside scripts/test-env: the idle
// program with its tray and no window (memory, CPU and how often its threads wake), and every
// process of the program with the settings window and the indicator open (memory, in MiB).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/state.hpp"
#include "desktop_bench.hpp"
#include "platform/common/file_store.hpp"
#include "platform/linux/dbus/libnotify_notifier.hpp"
#include "platform/linux/dbus/status_notifier_tray.hpp"
#include "platform/linux/gtk/web_window.hpp"
#include "tray/tray.hpp"
#include "tray/tray_windows.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quillmere;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

AppHandle desktop_app(const std::shared_ptr<GtkFramework>& gtk) {
  Services services;
  services.framework = gtk;
  services.tray = std::make_shared<StatusNotifierTray>("Quillmere");
  services.notifier = std::make_shared<LibnotifyNotifier>("Quillmere");
  services.stores = std::make_shared<FileStoreService>(gtk->app_data_dir());
  return AppHandle(std::make_shared<App>(App{std::make_shared<AppState>(), services}));
}

void IdleTrayProcess(benchmark::State& state) {
  if (!bench::in_fresh_process()) {
    bench::run_in_fresh_process(state, "IdleTrayProcess", {"rss_mib", "cpu_percent", "wakeups_per_s"});
    return;
  }
  auto gtk = bench::framework();
  if (!gtk) {
    state.SkipWithError("no X11 display: run inside scripts/test-env");
    return;
  }
  AppHandle app = desktop_app(gtk);
  const auto window = 5s;
  for (auto _ : state) {
    bench::run_loop_with(*gtk, [&] {
      if (auto built = tray::setup_tray(app); !built) {
        state.SkipWithError(built.error().c_str());
        return;
      }
      tray::update_tray_state(app, RecordingState::idle());
      std::this_thread::sleep_for(1s);  // registration settles
      const double cpu_before = cpu_seconds();
      const auto woken_before = bench::other_threads_switches();
      std::this_thread::sleep_for(window);
      const double seconds = std::chrono::duration<double>(window).count();
      state.counters["cpu_percent"] = (cpu_seconds() - cpu_before) / seconds * 100;
      state.counters["wakeups_per_s"] = static_cast<double>(bench::other_threads_switches() - woken_before) / seconds;
      state.counters["rss_mib"] = bench::proc_field_mib("/proc/self/status", "VmRSS");
    });
  }
  if (gtk->web_context_created()) state.SkipWithError("the web context was made without a window");
}
BENCHMARK(IdleTrayProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Waits until the window's page has loaded and can call a command.
bool page_loaded(WebWindow& window, std::atomic<int>& calls) {
  const int before = calls;
  for (int i = 0; i < 100 && calls == before; ++i) {
    window.evaluate_script("document.readyState === 'complete' && window.__QUILLMERE__.invoke('loaded')");
    std::this_thread::sleep_for(100ms);
  }
  return calls > before;
}

void SettingsAndIndicatorRss(benchmark::State& state) {
  if (!bench::in_fresh_process()) {
    bench::run_in_fresh_process(state, "SettingsAndIndicatorRss", {"rss_mib", "pss_mib", "processes"});
    return;
  }
  auto gtk = bench::framework(page_assets());
  if (!gtk) {
    state.SkipWithError("no X11 display: run inside scripts/test-env");
    return;
  }
  std::atomic<int> calls = 0;
  gtk->set_command_handler([&](std::string, nlohmann::json) -> CommandResult {
    ++calls;
    return nullptr;
  });
  AppHandle app = desktop_app(gtk);
  for (auto _ : state) {
    bench::run_loop_with(*gtk, [&] {
      if (!tray::setup_tray(app) || !tray::open_settings_window(app)) return;
      app.state().set_recording_state(RecordingState::recording());
      tray::update_tray_state(app, RecordingState::recording());
      for (const char* label : {"settings", "indicator"}) {
        auto window = std::dynamic_pointer_cast<WebWindow>(gtk->get_window(label));
        if (!window || !page_loaded(*window, calls)) {
          state.SkipWithError((std::string(label) + " did not load").c_str());
          return;
        }
      }
      std::this_thread::sleep_for(1s);  // let the web processes settle
      const auto memory = bench::tree_memory();
      state.counters["rss_mib"] = memory.rss_mib;
      state.counters["pss_mib"] = memory.pss_mib;
      state.counters["processes"] = memory.processes;
      app.state().set_recording_state(RecordingState::idle());
    });
  }
}
BENCHMARK(SettingsAndIndicatorRss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
