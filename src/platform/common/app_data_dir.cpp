#include "platform/common/app_data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/app_context.hpp"

namespace quillmere {
namespace {

// The XDG rules ignore a relative XDG_DATA_HOME, and a relative HOME would put the user's data
// wherever the process happened to start.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The home directory of the account, as GLib and most programs take it when HOME is of no use.
std::optional<std::filesystem::path> account_home() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  std::filesystem::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_app_data_dir() {
  const std::string& identifier = app_context().identifier;
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return *data_home / identifier;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / identifier;
  if (auto home = account_home()) return *home / ".local" / "share" / identifier;
  return std::unexpected(
      std::string("Could not resolve the application data directory: neither XDG_DATA_HOME nor HOME is an "
                  "absolute path, and the account has no home directory"));
}

}  // namespace quillmere
