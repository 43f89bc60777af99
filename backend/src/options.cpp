#include "options.hpp"

#include <charconv>

namespace quillmere::backend {

namespace {

std::expected<int, std::string> port_number(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::unexpected("--port wants a number from 0 to 65535, got \"" + std::string(text) + "\"");
  }
  return port;
}

std::expected<void, std::string> apply(Options& options, std::string_view flag, std::string_view value) {
  if (flag == "--port") {
    auto port = port_number(value);
    if (!port) return std::unexpected(port.error());
    options.port = *port;
  } else if (flag == "--host") {
    options.host = value;
  } else if (flag == "--cert") {
    options.cert = value;
  } else if (flag == "--key") {
    options.key = value;
  } else if (flag == "--releases") {
    options.releases_dir = value;
  } else if (flag == "--grammar") {
    options.grammar = value;
  } else if (flag == "--model") {
    options.model_dir = value;
  } else if (flag == "--public-url") {
    while (value.ends_with('/')) value.remove_suffix(1);
    options.public_url = value;
  } else {
    return std::unexpected("unknown option " + std::string(flag));
  }
  return {};
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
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
    if (auto applied = apply(options, flag, value); !applied) return std::unexpected(applied.error());
  }
  if (options.cert.empty() || options.key.empty()) return std::unexpected("--cert and --key are required");
  return options;
}

std::string usage() {
  return R"(usage: quillmere-backend --cert FILE --key FILE [options]

  --cert FILE        TLS certificate chain (PEM)
  --key FILE         its private key (PEM)
  --port N           port to listen on (default 8443; 0 picks a free one)
  --host ADDR        address to listen on (default 127.0.0.1)
  --model DIR        pocketsphinx model directory (default /usr/share/pocketsphinx/model/en-us)
  --grammar FILE     JSGF grammar to recognise instead of the full language model
  --releases DIR     releases directory for the update endpoints (none: never an update)
  --public-url URL   base of the download URLs in release manifests (default https://localhost:PORT)

Prints "listening on port N" on standard output once it accepts connections; logs go to
standard error. SIGINT or SIGTERM stop it.
)";
}

}  // namespace quillmere::backend
