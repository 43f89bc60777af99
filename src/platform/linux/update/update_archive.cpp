#include "platform/linux/update/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/linux/update/admin_install.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string errno_text() { return std::strerror(errno); }

std::unexpected<std::string> refuse(std::string_view why, std::string_view entry) {
  return std::unexpected("the update archive holds " + std::string(why) + ": " + std::string(entry));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The entry's path inside the archive with "." components dropped; empty for the top directory.
std::expected<fs::path, std::string> relative_path(const char* name) {
  if (name == nullptr || *name == '\0')
    return std::unexpected(std::string("the update archive holds an unnamed entry"));
  std::string_view text(name);
  if (text.starts_with('/')) return refuse("an absolute path", text);
  fs::path relative;
  for (const auto& part : fs::path(text)) {
    if (part == "..") return refuse("a path that leaves its directory", text);
    if (part.empty() || part == ".") continue;
    relative /= part;
  }
  return relative;
}

std::expected<void, std::string> write_file(archive* reader, const fs::path& file, mode_t mode) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return std::unexpected("cannot create " + file.string() + ": " + errno_text());
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) return std::unexpected("cannot read the update archive: " + std::string(archive_error_string(reader)));
    for (la_ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("cannot write " + file.string() + ": " + errno_text());
      }
      done += wrote;
    }
  }
  if (::fsync(out.get()) != 0) return std::unexpected("cannot sync " + file.string() + ": " + errno_text());
  return {};
}

std::expected<void, std::string> unpack_entry(archive* reader, archive_entry* entry, const fs::path& dir) {
  const char* name = archive_entry_pathname(entry);
  auto relative = relative_path(name);
  if (!relative) return std::unexpected(relative.error());
  if (archive_entry_hardlink(entry) != nullptr) return refuse("a hard link", name);
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK || archive_entry_symlink(entry) != nullptr) return refuse("a symbolic link", name);
  if (type == AE_IFDIR) {
    std::error_code error;
    fs::create_directories(dir / *relative, error);
    if (error) return std::unexpected("cannot create " + (dir / *relative).string() + ": " + error.message());
    return {};
  }
  if (type != AE_IFREG) return refuse("an entry that is neither a file nor a directory", name);
  if (relative->empty()) return refuse("a file without a name", name);
  // Owner read and write always, execute and read for others as the archive says; never set-id.
  const auto mode = static_cast<mode_t>((archive_entry_perm(entry) & 0755) | 0600);
  return write_file(reader, dir / *relative, mode);
}

// Removes the staging directory with whatever it holds when it goes out of scope.
class StagingDir {
 public:
  static std::expected<StagingDir, std::string> in(const fs::path& dir) {
    std::string pattern = (dir / ".quillmere-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("cannot make a staging directory in " + dir.string() + ": " + errno_text());
    }
    return StagingDir(pattern);
  }
  StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingDir& operator=(StagingDir&&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Best effort: the rename has happened, so a failure here is no reason to report the install failed.
void sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

std::expected<void, std::string> unpack_update_archive(std::string_view bytes, const fs::path& dir) {
  ReadArchive reader(archive_read_new(), archive_read_free);
  if (!reader) return std::unexpected(std::string("cannot start libarchive"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("the update is not a tar.gz archive: " + std::string(archive_error_string(reader.get())));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) {
      return std::unexpected("cannot read the update archive: " + std::string(archive_error_string(reader.get())));
    }
    if (auto unpacked = unpack_entry(reader.get(), entry, dir); !unpacked) return unpacked;
  }
}

fs::path installed_companion_path(std::string_view name, const fs::path& program) {
  if (name != web_views_module_name) return program.parent_path() / name;
  const auto places = web_views_module_places(program);
  for (const auto& place : places) {
    std::error_code ignored;
    if (fs::is_regular_file(place, ignored)) return place;
  }
  return places.front();
}

namespace {

// The archive's files and where each goes, the program last; fails when it holds no program.
std::expected<std::vector<StagedFile>, std::string> staged_files(const fs::path& staging, const fs::path& target) {
  auto is_file = [&](std::string_view name) {
    struct stat status {};
    return ::lstat((staging / name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
  };
  std::vector<StagedFile> files;
  for (const auto companion : update_companion_names) {
    if (is_file(companion)) files.push_back({std::string(companion), installed_companion_path(companion, target)});
  }
  if (!is_file(update_program_name)) {
    return std::unexpected("the update archive holds no program \"" + std::string(update_program_name) +
                           "\" at its top level");
  }
  files.push_back({std::string(update_program_name), target});
  return files;
}

// The first directory a file goes into that this user can neither write nor create, if any.
std::optional<fs::path> closed_directory(const std::vector<StagedFile>& files) {
  for (const auto& file : files) {
    fs::path existing = file.target.parent_path();
    std::error_code ignored;
    while (!fs::exists(existing, ignored) && existing.has_relative_path()) existing = existing.parent_path();
    if (::access(existing.c_str(), W_OK) != 0) return file.target.parent_path();
  }
  return std::nullopt;
}

// The retired companions that an older install left beside `target`.
std::vector<fs::path> retired_beside(const fs::path& target) {
  std::vector<fs::path> found;
  for (const auto name : retired_companion_names) {
    std::error_code ignored;
    const auto path = target.parent_path() / name;
    if (fs::exists(fs::symlink_status(path, ignored))) found.push_back(path);
  }
  return found;
}

// The program is in place already, so a file that stays is no failure of the update.
void remove_retired(const std::vector<fs::path>& retired) {
  for (const auto& path : retired) {
    std::error_code error;
    if (!fs::remove(path, error) && error) spdlog::warn("cannot remove {}: {}", path.string(), error.message());
  }
}

// Each new file keeps the installed one's permissions.
std::expected<void, std::string> rename_into_place(const fs::path& staging, const std::vector<StagedFile>& files) {
  for (const auto& file : files) {
    const fs::path staged = staging / file.name;
    std::error_code error;
    fs::create_directories(file.target.parent_path(), error);
    if (error) return std::unexpected("cannot create " + file.target.parent_path().string() + ": " + error.message());
    struct stat target_status {};
    const mode_t mode = ::stat(file.target.c_str(), &target_status) == 0 ? (target_status.st_mode & 0777) : 0755;
    if (::chmod(staged.c_str(), mode) != 0)
      return std::unexpected("cannot set the permissions of the new " + file.name + ": " + errno_text());
    if (::rename(staged.c_str(), file.target.c_str()) != 0) {
      return std::unexpected("cannot replace " + file.target.string() + ": " + errno_text());
    }
  }
  for (const auto& file : files) sync_directory(file.target.parent_path());
  return {};
}

}  // namespace

std::expected<void, std::string> install_program_from_archive(std::string_view archive, const fs::path& target_path) {
  const fs::path target = fs::absolute(target_path);
  const bool writable = ::access(target.parent_path().c_str(), W_OK) == 0;
  std::error_code ignored;
  auto staging = StagingDir::in(writable ? target.parent_path() : fs::temp_directory_path(ignored));
  if (!staging) return std::unexpected(staging.error());
  if (auto unpacked = unpack_update_archive(archive, staging->path()); !unpacked) return unpacked;
  auto files = staged_files(staging->path(), target);
  if (!files) return std::unexpected(files.error());
  // Decided before anything is replaced, so that one closed directory (lib/ of a system-wide
  // install beside a writable bin/) cannot leave half an update.
  const auto retired = retired_beside(target);
  if (const auto closed = closed_directory(*files))
    return install_with_admin_rights(staging->path(), *files, retired, *closed);
  if (auto placed = rename_into_place(staging->path(), *files); !placed) return placed;
  remove_retired(retired);
  return {};
}

}  // namespace quillmere
