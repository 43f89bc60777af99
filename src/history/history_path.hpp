#pragma once
// Where the history database lives, for every reader and writer of it.

#include <filesystem>

#include "app/app_handle.hpp"

namespace quillmere {

// "history.db" in the application data directory, or in the system temporary directory when that
// directory is unknown.
std::filesystem::path get_history_db_path(const AppHandle& app);

}  // namespace quillmere
