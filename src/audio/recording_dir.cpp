#include "audio/recording_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/common/app_data_dir.hpp"
#include "util/private_files.hpp"

namespace quillmere {
namespace {

std::unexpected<std::string> refused(const std::filesystem::path& dir, const std::string& why) {
  return std::unexpected("No private directory for the recording at " + dir.string() + ": " + why);
}

// Looked at without following a link: a link in its place is not this user's directory.
bool is_own_directory(const struct stat& info) { return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid(); }

bool is_private(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && is_own_directory(info) && (info.st_mode & 077) == 0;
}

std::expected<std::filesystem::path, std::string> private_dir_under(const std::filesystem::path& parent) {
  const auto dir = parent / "recordings";
  if (auto made = make_private_dir(dir); !made) return refused(dir, made.error());
  return dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_recording_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    const std::filesystem::path dir(runtime);
    if (dir.is_absolute() && is_private(dir)) return dir;
  }
  auto data = resolve_app_data_dir();
  if (!data) return std::unexpected(data.error());
  return private_dir_under(*data);
}

}  // namespace quillmere
