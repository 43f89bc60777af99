#pragma once
// The service's settings: the command line, and the configuration file it may name.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::backend {

enum class EngineChoice { automatic, whisper, pocketsphinx };

inline constexpr const char* default_whisper_model = "/usr/share/quillmere-backend/models/ggml-whisper-base.bin";

struct Options {
  std::vector<std::string> hosts{"127.0.0.1", "::1"};  // every one is listened on
  int port = 8443;                                     // 0 picks a free port
  std::filesystem::path cert;
  std::filesystem::path key;
  std::optional<std::filesystem::path> releases_dir;
  std::optional<std::filesystem::path> grammar;
  // Whisper when its model file is there and no grammar is asked for, else pocketsphinx.
  EngineChoice engine = EngineChoice::automatic;
  std::filesystem::path whisper_model = default_whisper_model;
  std::filesystem::path model_dir = "/usr/share/pocketsphinx/model/en-us";  // pocketsphinx's
  std::optional<std::string> public_url;                                    // https://localhost:{port} when absent
  // Proxies whose X-Forwarded-For and X-Device-Id name the client, and whose connections no
  // limit of an address holds.
  std::vector<std::string> trusted_proxies;
  bool help = false;
};

// `args` without the program name; "--flag value" and "--flag=value" both work. `--config FILE`
// reads FILE's settings first; the other flags, wherever they stand, win over them.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

using Setting = std::pair<std::string, std::string>;  // name as the flag without "--", value

// A configuration file's text: "name = value" a line, "#" comments and blank lines. `origin`
// names the file in the errors, with the line.
std::expected<std::vector<Setting>, std::string> parse_config(std::string_view text, std::string_view origin);

// The engine `automatic` stands for: whisper when its model file exists and no grammar is asked
// for, else pocketsphinx.
EngineChoice chosen_engine(const Options& options);

std::string usage();

}  // namespace quillmere::backend
