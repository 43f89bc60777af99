#pragma once
// The private PulseAudio server of scripts/test-env: its failure reason, shell commands against
// it, and a source loaded for one test.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/command.hpp"

namespace quillmere::test {

// Empty when the server is there; else why not.
inline std::string pulse_env_problem() {
  if (const char* error = std::getenv("QM_ENV_PULSE_ERROR")) return error;
  if (!std::getenv("QM_ENV_PULSE_SERVER")) return "no test audio server: run the tests inside scripts/test-env";
  return {};
}

// A remap source of the virtual speaker's monitor with its own spec, the default source while
// it exists; vmic is the default again afterwards.
class ScopedSource {
 public:
  ScopedSource(const std::string& name, const std::string& spec) {
    const auto loaded =
        run_shell("pactl load-module module-remap-source master=vspk.monitor source_name=" + name + " " + spec);
    if (loaded.exit_code != 0) {
      ADD_FAILURE() << "cannot load source " << name << ": " << loaded.output;
      return;
    }
    module_ = loaded.output;
    const auto made_default = run_shell("pactl set-default-source " + name);
    EXPECT_EQ(made_default.exit_code, 0) << made_default.output;
  }
  ~ScopedSource() {
    unload();
    run_shell("pactl set-default-source vmic");
  }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

  bool loaded() const { return !module_.empty(); }
  void unload() {
    if (module_.empty()) return;
    const auto unloaded = run_shell("pactl unload-module " + module_);
    EXPECT_EQ(unloaded.exit_code, 0) << unloaded.output;
    module_.clear();
  }

 private:
  std::string module_;
};

}  // namespace quillmere::test
