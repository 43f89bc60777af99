#pragma once
// Starting the program again in place of this process.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere {

// This process's argument list, as it was started.
std::expected<std::vector<std::string>, std::string> own_command_line();

// The file this process was started from, also after an update renamed a new program over it
// (/proc/self/exe then names the old, deleted file). Empty when /proc cannot tell.
std::filesystem::path own_program_path();

// Replaces this process with a fresh start of its own executable and arguments. Returns only on
// failure.
std::expected<void, std::string> exec_self();

}  // namespace quillmere
