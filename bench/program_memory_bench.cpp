// The built program as a user runs it, inside scripts/test-env with a home of its own: idle in
// the tray before any window was opened (its resident and proportional memory, and how often its
// threads wake), then with its first window, the settings, open (the program alone, and with the
// web processes it started). Counters are in MiB and wake-ups a second.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "desktop_bench.hpp"
#include "support/command.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillmere;

// Context switches of every thread of `pid`.
std::uint64_t process_switches(pid_t pid) {
  std::uint64_t switches = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

bool window_shown(const std::string& title) {
  return !test::run_command({"xdotool", "search", "--onlyvisible", "--name", title}, test::Stderr::discarded)
              .output.empty();
}

void IdleProgram(benchmark::State& state) {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "quillmere";
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no X11 display: run inside scripts/test-env");
  test::TempDir home;
  const auto data = home / "data" / "app.quillmere";
  fs::create_directories(data);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // Onboarding done, so that no window opens at start.
  test::write_file(data / "settings.json", R"({"app_settings": {"onboarding_completed": true}})");
  const std::string h = home.path().string();
  const pid_t pid = test::spawn({program.string()},
                                {{"HOME", h},
                                 {"XDG_DATA_HOME", h + "/data"},
                                 {"XDG_CONFIG_HOME", h + "/config"},
                                 {"XDG_CACHE_HOME", h + "/cache"},
                                 {"XDG_RUNTIME_DIR", h + "/run"}},
                                {.quiet = true});
  const std::string self = "/proc/" + std::to_string(pid);
  for (auto _ : state) {
    std::string service;
    if (!test::eventually([&] { return !(service = test::registered_tray_service(pid)).empty(); }, 30s)) {
      state.SkipWithError("the program's tray never reached the panel");
      break;
    }
    test::ShownTray tray(service);
    std::this_thread::sleep_for(2s);  // start-up settles
    const auto window = 5s;
    const auto woken_before = process_switches(pid);
    std::this_thread::sleep_for(window);
    state.counters["wakeups_per_s"] =
        static_cast<double>(process_switches(pid) - woken_before) / std::chrono::duration<double>(window).count();
    state.counters["idle_rss_mib"] = bench::proc_field_mib(self + "/status", "VmRSS");
    state.counters["idle_pss_mib"] = bench::proc_field_mib(self + "/smaps_rollup", "Pss");

    (void)tray.event(tray.dbus_id_of("Settings"), "clicked");
    if (!test::eventually([] { return window_shown("Quillmere Settings"); }, 30s)) {
      state.SkipWithError("the settings window did not open");
      break;
    }
    std::this_thread::sleep_for(3s);  // the page loads, the web processes settle
    state.counters["window_rss_mib"] = bench::proc_field_mib(self + "/status", "VmRSS");
    state.counters["window_pss_mib"] = bench::proc_field_mib(self + "/smaps_rollup", "Pss");
    const auto tree = bench::tree_memory(pid);
    state.counters["window_tree_rss_mib"] = tree.rss_mib;
    state.counters["window_tree_pss_mib"] = tree.pss_mib;
    (void)tray.event(tray.dbus_id_of("Quit"), "clicked");
  }
  test::stop(pid);
}
BENCHMARK(IdleProgram)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
