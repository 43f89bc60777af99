#pragma once
// Runs each script as `quillmere-osascript -e SCRIPT` in a child process of its own (started
// without a shell) and collects its exit status and output.

#include <filesystem>

#include "platform/script_runner.hpp"

namespace quillmere {

class ProcessScriptRunner final : public ScriptRunner {
 public:
  // The runner that sits in the directory of the running program.
  static std::filesystem::path installed_runner();

  explicit ProcessScriptRunner(std::filesystem::path runner = installed_runner());

  std::expected<ScriptOutput, std::string> run(std::string_view script) override;

 private:
  std::filesystem::path runner_;
};

}  // namespace quillmere
