#pragma once
// The update archive: a gzip-compressed tar whose top level holds the program "quillmere" and
// its companion files.

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/gtk/web_views_loader.hpp"

namespace quillmere {

inline constexpr std::string_view update_program_name = "quillmere";
// What the install puts with the program; each is replaced too when the archive carries it. The
// web-view module sits where the program loads it from (web_views_loader.hpp).
inline constexpr std::array<std::string_view, 1> update_companion_names{web_views_module_name};
// What older installs put beside the program and this version no longer has: the paste helper
// the program once started. An update removes them once the program is in place.
inline constexpr std::array<std::string_view, 1> retired_companion_names{"quillmere-osascript"};

// Where the companion `name` of the program at `program` is installed; for one the install does
// not have yet, where it belongs.
std::filesystem::path installed_companion_path(std::string_view name, const std::filesystem::path& program);

// Unpacks `archive` into `dir`, an existing empty directory. Only regular files and directories
// are taken: an entry with an absolute path, a ".." component, a symbolic or hard link, or of any
// other kind fails the whole unpack (what was written so far stays for the caller to remove).
std::expected<void, std::string> unpack_update_archive(std::string_view archive, const std::filesystem::path& dir);

// Puts the archive's program in place of `target`, and its companions in place of theirs, each
// in one rename: unpacked into a fresh directory beside `target` (so the rename stays on the
// install's file system), given the installed file's permissions and synced to disk first; the
// program comes last, then the retired companions beside `target` go. When the user cannot write `target`'s directory
// the files are unpacked into a temporary directory and moved by pkexec with administrator rights; without pkexec the
// update fails, since it must then come from the package. On failure `target` is untouched; the
// staging directory goes either way.
std::expected<void, std::string> install_program_from_archive(std::string_view archive,
                                                              const std::filesystem::path& target);

}  // namespace quillmere
