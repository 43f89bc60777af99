#include "util/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmere {

namespace {

constexpr mode_t private_dir_mode = 0700;

std::string error_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (::mkdir(dir.c_str(), private_dir_mode) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  // Looked at without following a link: a link in its place is not this user's directory.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(std::string("not a directory of this user"));
  }
  if ((info.st_mode & 07777) != private_dir_mode && ::chmod(dir.c_str(), private_dir_mode) != 0) {
    return std::unexpected(error_text(errno));
  }
  return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view text) {
  const auto temporary = std::filesystem::path(file).concat(".new");
  // One left by a run that ended midway; a link there goes, not what it points to.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(error_text(errno));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(error_text(errno));
  std::expected<void, std::string> written;
  while (written && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) written = std::unexpected(error_text(errno));
    if (n > 0) text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (written && ::fsync(fd) != 0) written = std::unexpected(error_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(error_text(errno));
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = std::unexpected(error_text(errno));
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace quillmere
