/*
 * Tests build archive bytes with make_tar_gz from a list of TarEntry values, each written in order
 * as one tar entry; program_archive wraps it for a single executable. Any libarchive error becomes
 * a std::runtime_error carrying libarchive's message, rather than a truncated archive being
 * returned.
 */
#pragma once
// Builds gzip-compressed tar archives in memory with libarchive, with entries that the tar
// command would not write as given (absolute paths, "..", links).

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::test {

// kind decides what content means: the bytes of a file, the target of a symlink or hardlink, and
// nothing for a directory or fifo. mode sets only the permission bits.
struct TarEntry {
  enum class Kind { file, directory, symlink, hardlink, fifo };

  std::string path;
  std::string content{};  // a file's bytes, or a link's target
  Kind kind = Kind::file;
  int mode = 0644;
};

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_set_bytes_in_last_block(writer.get(), 1);  // no zero padding after the gzip stream
  // libarchive calls this with each output block; the client data is the address of out, so the
  // whole compressed stream accumulates in the string.
  auto append = [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // A hard link is written as a regular entry whose hardlink field names the target path and
        // whose size is never set, so no data follows it.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
      case TarEntry::Kind::fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    // Only regular files carry data, and an empty file needs no write call.
    if (e.kind == TarEntry::Kind::file && !e.content.empty() &&
        archive_write_data(writer.get(), e.content.data(), e.content.size()) < 0) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
  return out;
}

// An update archive whose program is a shell script that prints `words`.
inline std::string program_archive(const std::string& words) {
  // Mode 0755 makes the extracted script executable; words go unquoted after echo, so the shell
  // splits and interprets them.
  return make_tar_gz({{"quillmere", "#!/bin/sh\necho " + words + "\n", TarEntry::Kind::file, 0755}});
}

}  // namespace quillmere::test
