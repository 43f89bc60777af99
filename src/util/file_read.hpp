#pragma once
// Reading a whole file into memory, with the system's text for a failure.

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quillmere
