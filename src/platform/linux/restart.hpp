#pragma once
// Starting the program again in place of this process.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere {

// This process's argument list, as it was started.
std::expected<std::vector<std::string>, std::string> own_command_line();

// The file of the running program.
std::filesystem::path own_executable();

// Replaces this process with a fresh start of its own executable and arguments. Returns only on
// failure.
std::expected<void, std::string> exec_self();

}  // namespace quillmere
