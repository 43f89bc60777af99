#pragma once
// A program run with a home of its own: the environment that puts all its files under `home`,
// and the log it keeps there.

#include <filesystem>
#include <string>

#include "support/command.hpp"
#include "support/processes.hpp"

namespace quillmere::test {

inline EnvChanges private_home_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_STATE_HOME", (home / "state").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"TMPDIR", (home / "tmp").string()}};
}

// Every log file of the program run with private_home_env(home), in the directory's order.
inline std::string program_log(const std::filesystem::path& home) {
  std::string text;
  const auto dir = home / "state" / "quillmere" / "logs";
  if (!std::filesystem::exists(dir)) return text;
  for (const auto& file : std::filesystem::directory_iterator(dir)) text += read_file(file.path());
  return text;
}

}  // namespace quillmere::test
