#pragma once
// The service's command line.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::backend {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0 picks a free port
  std::filesystem::path cert;
  std::filesystem::path key;
  std::optional<std::filesystem::path> releases_dir;
  std::optional<std::filesystem::path> grammar;
  std::filesystem::path model_dir = "/usr/share/pocketsphinx/model/en-us";
  std::optional<std::string> public_url;  // https://localhost:{port} when absent
  bool help = false;
};

// `args` without the program name; "--flag value" and "--flag=value" both work.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

std::string usage();

}  // namespace quillmere::backend
