// Memory of the GTK framework: the process with its main loop and no window (WebKit linked but
// its context not made), and every process of the program with two windows open (the UI process
// plus WebKit's web and network processes). Counters are in MiB; run inside scripts/test-env.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/linux/asset_table.hpp"
#include "platform/linux/gtk_framework.hpp"
#include "platform/linux/web_window.hpp"

namespace {

using namespace std::chrono_literals;
using quillmere::GtkFramework;

// A field of /proc/PID/status or smaps_rollup, in MiB.
double proc_field_mib(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// This process and every process below it.
std::set<pid_t> process_tree() {
  std::set<pid_t> tree{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      const pid_t pid = std::stoi(name);
      if (tree.contains(parent) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

std::shared_ptr<GtkFramework> framework() {
  static auto made = GtkFramework::create(quillmere::placeholder_assets());
  return made ? *made : nullptr;
}

// Runs the loop on this thread while `steps` run on another.
void run_loop_with(GtkFramework& gtk, const std::function<void()>& steps) {
  std::jthread driver([&] {
    steps();
    gtk.request_exit(0);
  });
  gtk.run([](quillmere::RunEvent&) {});
}

void IdleLoopRss(benchmark::State& state) {
  auto gtk = framework();
  if (!gtk) {
    state.SkipWithError("no X11 display: run inside scripts/test-env");
    return;
  }
  for (auto _ : state) run_loop_with(*gtk, [] { std::this_thread::sleep_for(300ms); });
  if (gtk->web_context_created()) state.SkipWithError("the web context was made without a window");
  state.counters["rss_mib"] = proc_field_mib("/proc/self/status", "VmRSS");
}
BENCHMARK(IdleLoopRss)->Iterations(1)->Unit(benchmark::kMillisecond);

void TwoWindowsRss(benchmark::State& state) {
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
        auto web = std::dynamic_pointer_cast<quillmere::WebWindow>(*window);
        const int before = loaded;
        for (int i = 0; i < 100 && loaded == before; ++i) {
          web->evaluate_script("document.readyState === 'complete' && window.__QUILLMERE__.invoke('loaded')");
          std::this_thread::sleep_for(100ms);
        }
      }
      std::this_thread::sleep_for(1s);  // let the web processes settle
      rss = pss = processes = 0;
      for (const pid_t pid : process_tree()) {
        const std::string dir = "/proc/" + std::to_string(pid);
        rss += proc_field_mib(dir + "/status", "VmRSS");
        pss += proc_field_mib(dir + "/smaps_rollup", "Pss");
        ++processes;
      }
    });
  }
  if (loaded < 2) state.SkipWithError("the pages did not load");
  state.counters["rss_mib"] = rss;
  state.counters["pss_mib"] = pss;
  state.counters["processes"] = processes;
}
BENCHMARK(TwoWindowsRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
