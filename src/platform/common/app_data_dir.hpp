#pragma once
// The per-user application data directory, `$XDG_DATA_HOME/` + the application identifier
// (app.quillmere), by default `~/.local/share/app.quillmere`: it holds the store files and the
// history database.

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere {

// Reads XDG_DATA_HOME, then HOME, then the account's home directory, each only when it is an
// absolute path; fails when none is. The one resolution of the stores, the history and the
// framework.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir();

}  // namespace quillmere
