#pragma once
// Runs System Events scripts (the scripts of paste_scripts.hpp) the way `osascript -e` does.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

struct ScriptOutput {
  std::optional<int> exit_code;  // none when a signal ended the run
  std::string stdout_text;       // UTF-8, invalid sequences replaced
  std::string stderr_text;

  bool succeeded() const { return exit_code == 0; }
};

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;

  // Waits for the script to finish, with no time limit. The error is the display text of a
  // failure to start it at all.
  virtual std::expected<ScriptOutput, std::string> run(std::string_view script) = 0;
};

}  // namespace quillmere
