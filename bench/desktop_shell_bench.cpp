// The desktop shell's cost, each figure from a fresh process inside scripts/test-env: the idle
// program with its tray and no window (memory, CPU and how often its threads wake), and every
// process of the program with the settings window and the indicator open (memory, in MiB).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/state.hpp"
#include "desktop_bench.hpp"
#include "platform/common/file_store.hpp"
#include "platform/linux/dbus/libnotify_notifier.hpp"
#include "platform/linux/dbus/status_notifier_tray.hpp"
#include "platform/linux/gtk/web_views.hpp"
#include "tray/tray.hpp"
#include "windows/windows.hpp"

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

// The window once it is built: the indicator is built on the main loop, apart from its show.
std::shared_ptr<PageWindow> built_window(GtkFramework& gtk, const char* label) {
  std::shared_ptr<PageWindow> window;
  (void)test::eventually(
      [&] { return (window = std::dynamic_pointer_cast<PageWindow>(gtk.get_window(label))) != nullptr; }, 10s, 50ms);
  return window;
}

// The framework with the real page, counting the page's calls; none, and the benchmark skipped,
// without a display.
std::shared_ptr<GtkFramework> page_framework(benchmark::State& state, std::atomic<int>& calls) {
  auto gtk = bench::framework(page_assets());
  if (!gtk) {
    state.SkipWithError("no X11 display: run inside scripts/test-env");
    return nullptr;
  }
  gtk->set_command_handler([&calls](std::string, nlohmann::json) -> CommandResult {
    ++calls;
    return nullptr;
  });
  return gtk;
}

// Runs `steps` on the main loop of the framework with the real page, with the tray set up.
void on_page_desktop(benchmark::State& state,
                     const std::function<void(AppHandle&, GtkFramework&, std::atomic<int>&)>& steps) {
  std::atomic<int> calls = 0;
  auto gtk = page_framework(state, calls);
  if (!gtk) return;
  AppHandle app = desktop_app(gtk);
  for (auto _ : state) {
    bench::run_loop_with(*gtk, [&] {
      if (auto built = tray::setup_tray(app); !built) return state.SkipWithError(built.error().c_str());
      steps(app, *gtk, calls);
    });
  }
}

// Enters Recording as the engine does, once the indicator's page has loaded; false, and the
// benchmark skipped, when it does not load.
bool record_with_indicator(benchmark::State& state, AppHandle& app, GtkFramework& gtk, std::atomic<int>& calls) {
  app.state().set_recording_state(RecordingState::recording());
  tray::update_tray_state(app, RecordingState::recording());
  windows::show_overlay_window_once_capturing(app);  // as the recording's capture job does
  auto indicator = built_window(gtk, "indicator");
  if (indicator && bench::page_loaded(*indicator, calls)) return true;
  state.SkipWithError("the indicator did not load");
  return false;
}

void SettingsAndIndicatorRss(benchmark::State& state) {
  if (!bench::in_fresh_process()) {
    bench::run_in_fresh_process(state, "SettingsAndIndicatorRss", {"rss_mib", "pss_mib", "processes"});
    return;
  }
  on_page_desktop(state, [&](AppHandle& app, GtkFramework& gtk, std::atomic<int>& calls) {
    if (!windows::open_settings_window(app)) return;
    auto settings = built_window(gtk, "settings");
    if (!settings || !bench::page_loaded(*settings, calls)) return state.SkipWithError("settings did not load");
    if (!record_with_indicator(state, app, gtk, calls)) return;
    std::this_thread::sleep_for(1s);  // let the web processes settle
    const auto memory = bench::tree_memory();
    state.counters["rss_mib"] = memory.rss_mib;
    state.counters["pss_mib"] = memory.pss_mib;
    state.counters["processes"] = memory.processes;
    app.state().set_recording_state(RecordingState::idle());
  });
}
BENCHMARK(SettingsAndIndicatorRss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// CPU of the program and its web processes over 5 s of a recording with the indicator shown: the
// tray animation, the indicator's own animation and, with `level_events`, the level events at the
// emitter's 20 a second. Without them one level of speech starts the window, so the bars run at
// full height all the same: the figure is then what the animations cost apart from the events.
// compositor:1 runs xcompmgr on the display meanwhile, as a composited desktop has.
void indicator_cpu(benchmark::State& state, const std::string& name, bool level_events) {
  if (!bench::in_fresh_process()) {
    std::optional<bench::ScopedCompositor> compositor;
    if (state.range(0) == 1 && !compositor.emplace().error.empty())
      return state.SkipWithError(compositor->error.c_str());
    bench::run_in_fresh_process(state, name + "/compositor:" + std::to_string(state.range(0)),
                                {"cpu_percent", "program_cpu_percent", "web_cpu_percent"});
    return;
  }
  on_page_desktop(state, [&](AppHandle& app, GtkFramework& gtk, std::atomic<int>& calls) {
    if (!record_with_indicator(state, app, gtk, calls)) return;
    std::this_thread::sleep_for(1s);
    const auto before = bench::process_tree();
    std::map<pid_t, double> cpu_before;
    for (const pid_t pid : before) cpu_before[pid] = bench::process_cpu_seconds(pid);
    const auto window = 5s;
    const auto start = std::chrono::steady_clock::now();
    // Speech: levels above the speaking threshold, so the bars run at full height.
    for (int tick = 0; std::chrono::steady_clock::now() - start < window; ++tick) {
      if (level_events || tick == 0) gtk.emit("audio-level", 0.3 + 0.2 * std::sin(tick * 0.5));
      std::this_thread::sleep_until(start + tick * 50ms + 50ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double program = 0, web = 0;
    for (const pid_t pid : bench::process_tree()) {
      const double used = bench::process_cpu_seconds(pid) - cpu_before[pid];
      (pid == getpid() ? program : web) += used;
    }
    state.counters["program_cpu_percent"] = program / seconds * 100;
    state.counters["web_cpu_percent"] = web / seconds * 100;
    state.counters["cpu_percent"] = (program + web) / seconds * 100;
    app.state().set_recording_state(RecordingState::idle());
  });
}

// Once without and once with a compositor, each a single five-second recording.
void with_and_without_compositor(benchmark::internal::Benchmark* b) {
  b->ArgName("compositor")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

void RecordingWithIndicatorCpu(benchmark::State& state) { indicator_cpu(state, "RecordingWithIndicatorCpu", true); }
BENCHMARK(RecordingWithIndicatorCpu)->Apply(with_and_without_compositor);

void IndicatorAnimationCpu(benchmark::State& state) { indicator_cpu(state, "IndicatorAnimationCpu", false); }
BENCHMARK(IndicatorAnimationCpu)->Apply(with_and_without_compositor);

}  // namespace
