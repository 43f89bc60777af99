#include "platform/common/app_data_dir.hpp"

#include <cstdlib>
#include <optional>

#include "app/app_context.hpp"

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

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_app_data_dir() {
  const std::string& identifier = app_context().identifier;
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return *data_home / identifier;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / identifier;
  return std::unexpected(
      std::string("Could not resolve the application data directory: neither XDG_DATA_HOME nor HOME is an "
                  "absolute path"));
}

}  // namespace quillmere
