#pragma once
// Where the recording is written: a directory only this user may enter, so that no one else can
// read a dictation or plant a link where the file goes.

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere {

// $XDG_RUNTIME_DIR when it is an absolute directory of this user's closed to others; otherwise
// "recordings" under the application data directory, made (or closed) with mode 0700.
std::expected<std::filesystem::path, std::string> private_recording_dir();

}  // namespace quillmere
