/*
 * Restarts the program in place: it rereads its own arguments from /proc and execs the
 * executable's current path with them.
 */
#include "platform/linux/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillmere {

std::expected<std::vector<std::string>, std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected("cannot read /proc/self/cmdline");
  std::ostringstream data;
  data << in.rdbuf();
  const std::string raw = data.str();
  std::vector<std::string> args;
  // Splits at each NUL byte: app NUL -x NUL gives app and -x, and the trailing NUL ends the loop
  // without an empty argument.
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) return std::unexpected("empty command line");
  return args;
}

std::filesystem::path own_program_path() {
  char target[4096];
  const auto n = readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return {};
  std::string exe(target, static_cast<std::size_t>(n));
  // The kernel appends this marker once the file has been replaced or removed; trimming it names
  // the file now at that path.
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - std::strlen(" (deleted)"));
  return exe;
}

std::expected<void, std::string> exec_self() {
  auto args = own_command_line();
  if (!args) return std::unexpected(args.error());
  std::vector<char*> argv;
  for (auto& arg : *args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Not argv[0], which may be relative or a bare name; and not /proc/self/exe itself, which after
  // an update is the old inode.
  std::filesystem::path exe = own_program_path();
  // Falls back to the link when readlink fails.
  if (exe.empty()) exe = "/proc/self/exe";
  // execv returns only on failure.
  execv(exe.c_str(), argv.data());
  return std::unexpected("restart failed: " + std::string(std::strerror(errno)));
}

}  // namespace quillmere
