#pragma once
// Runs a program with arguments (no shell) and collects what it prints.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

struct CommandResult {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  std::string output;  // standard output and standard error together
};

enum class Stderr { into_output, discarded };

CommandResult run_command(const std::vector<std::string>& argv, Stderr errors = Stderr::into_output);

// A fixed command line of the test itself, through the shell; trailing line feeds are cut.
CommandResult run_shell(const std::string& command);

// Like run_command, but a failure throws with the command line and its output.
std::string run_checked(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace quillmere::test
