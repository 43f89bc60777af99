#pragma once
// The one process-wide logger: info and above, each line to a daily file in the user's state
// directory (no colours) and to standard error (always coloured). Everything logs through spdlog's
// default logger (spdlog::info(...) and the other level calls).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "util/once_cell.hpp"

namespace quillmere::logging {

// The log directory, set at the end of a successful init; empty before.
extern OnceCell<std::filesystem::path> LOG_DIR;

// Sets the logger up and then calls `install_bridge`, which routes other libraries' records into
// it. On either fatal failure it writes the fatal text to standard error and ends the process.
void init(const std::function<void()>& install_bridge = {});

// init() without ending the process: the fatal text on failure.
std::expected<void, std::string> try_init(const std::function<void()>& install_bridge = {});

// `state_home`/quillmere/logs, else `home`/.local/state/quillmere/logs, else the relative "logs":
// each directory counts only when it is absolute and valid UTF-8.
std::filesystem::path log_dir_for(const char* state_home, const char* home);

}  // namespace quillmere::logging
