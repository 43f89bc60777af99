#pragma once
// The private PulseAudio server of scripts/test-env: its failure reason, shell commands against
// it, and a source loaded for one test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace quillmere::test {

// Empty when the server is there; else why not.
inline std::string pulse_env_problem() {
  if (const char* error = std::getenv("QM_ENV_PULSE_ERROR")) return error;
  if (!std::getenv("QM_ENV_PULSE_SERVER")) return "no test audio server: run the tests inside scripts/test-env";
  return {};
}

struct CommandResult {
  int status;
  std::string output;
};

// Runs a fixed command line of the test itself through the shell.
inline CommandResult run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  const int status = pclose(pipe.release());
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return {status, output};
}

// A remap source of the virtual speaker's monitor with its own spec, the default source while
// it exists; vmic is the default again afterwards.
class ScopedSource {
 public:
  ScopedSource(const std::string& name, const std::string& spec) {
    const auto loaded = run_command("pactl load-module module-remap-source master=vspk.monitor source_name=" +
                                    name + " " + spec);
    if (loaded.status != 0) {
      ADD_FAILURE() << "cannot load source " << name << ": " << loaded.output;
      return;
    }
    module_ = loaded.output;
    const auto made_default = run_command("pactl set-default-source " + name);
    EXPECT_EQ(made_default.status, 0) << made_default.output;
  }
  ~ScopedSource() {
    unload();
    run_command("pactl set-default-source vmic");
  }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

  bool loaded() const { return !module_.empty(); }
  void unload() {
    if (module_.empty()) return;
    const auto unloaded = run_command("pactl unload-module " + module_);
    EXPECT_EQ(unloaded.status, 0) << unloaded.output;
    module_.clear();
  }

 private:
  std::string module_;
};

}  // namespace quillmere::test
