#pragma once
// What the desktop benchmarks share: the one GTK framework of the process, its loop run while
// the measured steps run on another thread, and memory figures read from /proc.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/asset_table.hpp"
#include "platform/linux/gtk/gtk_framework.hpp"
#include "support/eventually.hpp"

extern char** environ;

namespace quillmere::bench {

// A field of /proc/PID/status or smaps_rollup, in MiB.
inline double proc_field_mib(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// `root` (this process by default) and every process below it.
inline std::set<pid_t> process_tree(pid_t root = getpid()) {
  std::set<pid_t> tree{root};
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

struct TreeMemory {
  double rss_mib = 0;
  double pss_mib = 0;
  int processes = 0;
};

inline TreeMemory tree_memory(pid_t root = getpid()) {
  TreeMemory total;
  for (const pid_t pid : process_tree(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    total.rss_mib += proc_field_mib(dir + "/status", "VmRSS");
    total.pss_mib += proc_field_mib(dir + "/smaps_rollup", "Pss");
    ++total.processes;
  }
  return total;
}

// CPU seconds spent so far by `pid`, all its threads.
inline double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // utime and stime are the 12th and 13th fields after the command name.
  for (int i = 0; i < 11; ++i) rest >> field;
  double user = 0, system = 0;
  rest >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of every thread but the calling one.
inline std::uint64_t other_threads_switches() {
  const auto self = std::to_string(syscall(SYS_gettid));
  std::uint64_t switches = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

inline bool in_fresh_process() { return std::getenv("QM_BENCH_FRESH") != nullptr; }

// Runs the benchmark `name` alone in a new copy of this program, so that it measures a process
// the other benchmarks have not touched (GTK started, windows and web processes made), and takes
// over its `counters`.
inline void run_in_fresh_process(benchmark::State& state, const std::string& name,
                                 const std::vector<std::string>& counters) {
  const auto out = std::filesystem::temp_directory_path() / ("quillmere-bench-" + std::to_string(getpid()) + ".json");
  std::vector<std::string> args{"/proc/self/exe", "--benchmark_filter=^" + name + "(/|$)",
                                "--benchmark_out=" + out.string(), "--benchmark_out_format=json"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text{"QM_BENCH_FRESH=1"};
  for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError(("the fresh process for " + name + " failed with status " + std::to_string(status)).c_str());
    return;
  }
  std::ifstream in(out);
  auto report = nlohmann::json::parse(in, nullptr, false);
  std::filesystem::remove(out);
  if (report.is_discarded() || report["benchmarks"].empty()) {
    state.SkipWithError(("no report from the fresh process for " + name).c_str());
    return;
  }
  const auto& run = report["benchmarks"][0];
  if (run.value("error_occurred", false)) {
    state.SkipWithError(run.value("error_message", std::string("failed")).c_str());
    return;
  }
  for (auto _ : state) {
  }
  for (const auto& counter : counters) state.counters[counter] = run.value(counter, 0.0);
}

// Waits until the window's page has loaded and has called the command that counts `calls`.
inline bool page_loaded(PageWindow& window, std::atomic<int>& calls) {
  const int before = calls;
  return test::eventually(
      [&] {
        window.evaluate_script("document.readyState === 'complete' && window.__QUILLMERE__.invoke('loaded')");
        return calls > before;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
}

// True once a compositing manager owns the display's _NET_WM_CM_S<screen> selection, within 5 s.
bool wait_until_composited();

// A compositing manager (xcompmgr) on the display for as long as this lives; `error` says why
// there is none.
class ScopedCompositor {
 public:
  ScopedCompositor() {
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    if (posix_spawnp(&pid_, name, nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      error = "xcompmgr is not installed";
      return;
    }
    if (!wait_until_composited()) error = "xcompmgr did not take over the display";
  }
  ~ScopedCompositor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ScopedCompositor(const ScopedCompositor&) = delete;
  ScopedCompositor& operator=(const ScopedCompositor&) = delete;

  std::string error;

 private:
  pid_t pid_ = -1;
};

// GTK starts once per process, so every benchmark shares this one.
inline std::shared_ptr<GtkFramework> framework(AssetTable page = placeholder_assets()) {
  static auto made = GtkFramework::create(std::move(page));
  return made ? *made : nullptr;
}

// Runs the loop on this thread while `steps` run on another. The steps start only once the loop
// runs: between two runs the framework drops what is posted to it, and an exit request dropped
// so would leave the loop running for ever.
inline void run_loop_with(GtkFramework& gtk, const std::function<void()>& steps) {
  std::jthread driver;
  gtk.run([&](RunEvent& event) {
    if (event.kind() != RunEventKind::ready) return;
    driver = std::jthread([&] {
      steps();
      gtk.request_exit(0);
    });
  });
}

}  // namespace quillmere::bench
