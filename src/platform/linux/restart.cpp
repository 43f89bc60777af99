#include "platform/linux/restart.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace quillmere {

std::expected<std::vector<std::string>, std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected("cannot read /proc/self/cmdline");
  std::ostringstream data;
  data << in.rdbuf();
  const std::string raw = data.str();
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) return std::unexpected("empty command line");
  return args;
}

std::filesystem::path own_executable() {
  // /proc/self/exe is the running binary even when argv[0] is relative or the file was replaced
  // by an update: then it names the old inode, so take the path it points to.
  std::string exe = "/proc/self/exe";
  char target[4096];
  if (const auto n = readlink("/proc/self/exe", target, sizeof target - 1); n > 0) {
    exe.assign(target, static_cast<std::size_t>(n));
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - std::strlen(" (deleted)"));
  }
  return exe;
}

std::expected<void, std::string> exec_self() {
  auto args = own_command_line();
  if (!args) return std::unexpected(args.error());
  std::vector<char*> argv;
  for (auto& arg : *args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(own_executable().c_str(), argv.data());
  return std::unexpected("restart failed: " + std::string(std::strerror(errno)));
}

}  // namespace quillmere
