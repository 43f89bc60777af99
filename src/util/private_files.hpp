#pragma once
// Files only this user may read: a directory of its own (not a link) closed to others, and files
// in it made anew with mode 0600, never through a link planted where they go.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere {

// Makes `dir` (and its parents, as the umask gives) or closes an existing one to mode 0700;
// refuses a link or another user's directory.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Replaces `file` in a private directory with `text`: written to a new file of mode 0600 and
// renamed over it, so that a reader sees the old text or the new one.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quillmere
