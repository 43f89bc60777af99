#pragma once
// The update archive: a gzip-compressed tar whose top level holds the program "quillmere".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::string_view update_program_name = "quillmere";

// Unpacks `archive` into `dir`, an existing empty directory. Only regular files and directories
// are taken: an entry with an absolute path, a ".." component, a symbolic or hard link, or of any
// other kind fails the whole unpack (what was written so far stays for the caller to remove).
std::expected<void, std::string> unpack_update_archive(std::string_view archive, const std::filesystem::path& dir);

// Puts the archive's program in place of `target` in one rename: unpacked into a fresh directory
// beside `target` (so the rename stays on one file system), given `target`'s permissions and
// synced to disk first. On failure `target` is untouched; the staging directory goes either way.
std::expected<void, std::string> install_program_from_archive(std::string_view archive,
                                                              const std::filesystem::path& target);

}  // namespace quillmere
