#include "util/file_read.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace quillmere {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unexpected<std::string> system_error_text() { return std::unexpected(std::generic_category().message(errno)); }

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) return system_error_text();
  std::string bytes;
  char chunk[65536];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get())) bytes.append(chunk, n);
  if (std::ferror(file.get())) return system_error_text();
  return bytes;
}

}  // namespace quillmere
