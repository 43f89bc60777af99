#include "platform/linux/xdg_autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quillmere {
namespace {

constexpr const char* entry_name = "quillmere.desktop";

std::expected<std::filesystem::path, std::string> autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && std::filesystem::path(config).is_absolute()) {
    return std::filesystem::path(config) / "autostart";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::unexpected("neither XDG_CONFIG_HOME nor HOME is set");
  return std::filesystem::path(home) / ".config" / "autostart";
}

std::unexpected<std::string> failed(const std::string& what, const std::filesystem::path& path,
                                    const std::error_code& error) {
  return std::unexpected(what + " " + path.string() + ": " + error.message());
}

}  // namespace

std::expected<std::string, std::string> desktop_entry_exec(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
    return std::unexpected("the program path is not valid UTF-8: " + path);
  }
  // Quoting rule first: the whole path is one quoted argument in which ", `, $ and \ are
  // backslash-escaped and % is doubled (field codes); then the string rule doubles every
  // backslash once more.
  std::string quoted = "\"";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::unexpected("the program path holds a control character");
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return quoted + "\"";
}

XdgAutostart::XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}

std::expected<void, std::string> XdgAutostart::enable() {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  auto exec = desktop_entry_exec(program_);
  if (!exec) return std::unexpected(exec.error());
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return failed("cannot create", *dir, error);

  // Written beside the entry and renamed over it, so a session never reads half an entry.
  auto entry = *dir / entry_name;
  auto temporary = *dir / (std::string(entry_name) + ".tmp-" + std::to_string(getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillmere\n"
        << "Exec=" << *exec << "\n"
        << "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return std::unexpected("cannot write " + temporary.string());
    }
  }
  std::filesystem::rename(temporary, entry, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return failed("cannot write", entry, error);
  }
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code error;
  std::filesystem::remove(*dir / entry_name, error);
  if (error) return failed("cannot remove", *dir / entry_name, error);
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code error;
  bool present = std::filesystem::is_regular_file(*dir / entry_name, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return failed("cannot read", *dir / entry_name, error);
  }
  return present;
}

}  // namespace quillmere
