#include "options.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client_address.hpp"

namespace quillmere::backend {

namespace {

// The text after the setting's name when its value cannot be used.
using Refusal = std::string;

std::expected<int, Refusal> port_number(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::unexpected("wants a number from 0 to 65535, got \"" + std::string(text) + "\"");
  }
  return port;
}

// Addresses separated by spaces or commas: "127.0.0.1 ::1".
std::expected<std::vector<std::string>, Refusal> address_list(std::string_view text) {
  std::vector<std::string> hosts;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t,", at)) != std::string_view::npos) {
    auto end = text.find_first_of(" \t,", at);
    hosts.emplace_back(text.substr(at, end == std::string_view::npos ? text.size() - at : end - at));
    at = end;
  }
  if (hosts.empty()) return std::unexpected("wants at least one address");
  return hosts;
}

enum class Known { yes, no };

std::optional<std::filesystem::path> optional_path(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// The proxies in front of the service: addresses only, since a name would be looked up anew.
std::expected<Known, Refusal> trusted_proxies(Options& options, std::string_view value) {
  options.trusted_proxies.clear();
  if (value.empty()) return Known::yes;
  auto addresses = address_list(value);
  if (!addresses) return std::unexpected(addresses.error());
  for (const auto& address : *addresses) {
    if (!canonical_address(address)) return std::unexpected("wants IP addresses, got \"" + address + "\"");
  }
  options.trusted_proxies = std::move(*addresses);
  return Known::yes;
}

// An empty value turns the optional settings off and is refused for the others.
std::expected<Known, Refusal> apply(Options& options, std::string_view name, std::string_view value) {
  constexpr std::string_view required[] = {"port", "host", "cert", "key", "model", "engine", "whisper-model"};
  if (value.empty() && std::ranges::find(required, name) != std::end(required)) {
    return std::unexpected("wants a value");
  }
  if (name == "port") {
    auto port = port_number(value);
    if (!port) return std::unexpected(port.error());
    options.port = *port;
  } else if (name == "host") {
    auto hosts = address_list(value);
    if (!hosts) return std::unexpected(hosts.error());
    options.hosts = std::move(*hosts);
  } else if (name == "cert") {
    options.cert = value;
  } else if (name == "key") {
    options.key = value;
  } else if (name == "releases") {
    options.releases_dir = optional_path(value);
  } else if (name == "grammar") {
    options.grammar = optional_path(value);
  } else if (name == "model") {
    options.model_dir = value;
  } else if (name == "engine") {
    if (value == "auto") {
      options.engine = EngineChoice::automatic;
    } else if (value == "whisper") {
      options.engine = EngineChoice::whisper;
    } else if (value == "pocketsphinx") {
      options.engine = EngineChoice::pocketsphinx;
    } else {
      return std::unexpected("wants auto, whisper or pocketsphinx, got \"" + std::string(value) + "\"");
    }
  } else if (name == "whisper-model") {
    options.whisper_model = value;
  } else if (name == "public-url") {
    while (value.ends_with('/')) value.remove_suffix(1);
    options.public_url = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (name == "trusted-proxies") {
    return trusted_proxies(options, value);
  } else {
    return Known::no;
  }
  return Known::yes;
}

std::string_view trimmed(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::expected<std::vector<Setting>, std::string> read_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    return std::unexpected("cannot read the configuration file " + file.string() + ": " + std::strerror(errno));
  }
  return parse_config(text.str(), file.string());
}

}  // namespace

std::expected<std::vector<Setting>, std::string> parse_config(std::string_view text, std::string_view origin) {
  std::vector<Setting> settings;
  int number = 0;
  for (std::size_t at = 0; at <= text.size(); ++number) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    auto where = std::string(origin) + ":" + std::to_string(number + 1) + ": ";
    auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::unexpected(where + "expected \"name = value\"");
    auto name = trimmed(line.substr(0, equals));
    auto value = trimmed(line.substr(equals + 1));
    Options probe;
    auto applied = apply(probe, name, value);
    if (!applied) return std::unexpected(where + std::string(name) + " " + applied.error());
    if (*applied == Known::no) return std::unexpected(where + "unknown setting \"" + std::string(name) + "\"");
    settings.emplace_back(name, value);
  }
  return settings;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  std::vector<std::pair<std::string_view, std::string_view>> flags;
  std::optional<std::filesystem::path> config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto flag = args[i];
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      return options;
    }
    std::string_view value;
    if (auto equals = flag.find('='); flag.starts_with("--") && equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected(std::string(flag) + " needs a value");
    }
    if (flag == "--config") {
      config = value;
    } else {
      flags.emplace_back(flag, value);
    }
  }
  if (config) {
    auto settings = read_config(*config);
    if (!settings) return std::unexpected(settings.error());
    for (const auto& [name, value] : *settings) (void)apply(options, name, value);
  }
  for (auto [flag, value] : flags) {
    auto applied = flag.starts_with("--") ? apply(options, flag.substr(2), value) : Known::no;
    if (!applied) return std::unexpected(std::string(flag) + " " + applied.error());
    if (*applied == Known::no) return std::unexpected("unknown option " + std::string(flag));
  }
  if (options.engine == EngineChoice::whisper && options.grammar) {
    return std::unexpected("a grammar is recognised by pocketsphinx alone: use engine pocketsphinx or auto");
  }
  if (options.cert.empty() || options.key.empty()) {
    return std::unexpected("--cert and --key are required (or cert and key in the configuration file)");
  }
  return options;
}

EngineChoice chosen_engine(const Options& options) {
  if (options.engine != EngineChoice::automatic) return options.engine;
  std::error_code error;
  bool whisper_model = std::filesystem::exists(options.whisper_model, error);
  return whisper_model && !options.grammar ? EngineChoice::whisper : EngineChoice::pocketsphinx;
}

std::string usage() {
  return R"(usage: quillmere-backend [--config FILE] --cert FILE --key FILE [options]

  --config FILE      settings read first, one "name = value" a line, named as the flags
                     below without "--"; the flags given here win over them
  --cert FILE        TLS certificate chain (PEM)
  --key FILE         its private key (PEM)
  --port N           port to listen on (default 8443; 0 picks a free one)
  --host ADDRS       addresses to listen on, separated by spaces or commas
                     (default "127.0.0.1 ::1")
  --engine NAME      auto (default), whisper or pocketsphinx; auto is whisper when the
                     Whisper model file exists and no grammar is given, else pocketsphinx
  --whisper-model FILE
                     whisper.cpp model file (default
                     /usr/share/quillmere-backend/models/ggml-whisper-base.bin)
  --model DIR        pocketsphinx model directory (default /usr/share/pocketsphinx/model/en-us)
  --grammar FILE     JSGF grammar for pocketsphinx to recognise instead of its language model
  --releases DIR     releases directory for the update endpoints (none: never an update)
  --public-url URL   base of the download URLs in release manifests (default https://localhost:PORT)
  --trusted-proxies ADDRS
                     addresses of the proxies in front (HAProxy): their X-Forwarded-For and
                     X-Device-Id name the client, and no limit of one address holds for them

Prints "listening on port N" on standard output once it accepts connections; logs go to
standard error. SIGINT or SIGTERM stop it: no new connections; the requests in flight are
answered, those not recognised within 25 s with 503 and Retry-After, and it exits with status
0 within 30 s.
)";
}

}  // namespace quillmere::backend
