#include <gtest/gtest.h>

#include "options.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::backend {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> args) { return parse_options(args); }

using Hosts = std::vector<std::string>;

TEST(BackendOptions, ReadsFlagsInBothForms) {
  auto options = parse({"--cert", "c.pem", "--key=k.pem", "--port", "0", "--grammar", "g.jsgf", "--releases=rel",
                        "--public-url", "https://example.org:9/", "--host", "0.0.0.0", "--model", "/m"});
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->cert, "c.pem");
  EXPECT_EQ(options->key, "k.pem");
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->grammar, "g.jsgf");
  EXPECT_EQ(options->releases_dir, "rel");
  EXPECT_EQ(options->public_url, "https://example.org:9");
  EXPECT_EQ(options->hosts, Hosts{"0.0.0.0"});
  EXPECT_EQ(options->model_dir, "/m");

  auto defaults = parse({"--cert", "c", "--key", "k"});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->port, 8443);
  EXPECT_EQ(defaults->hosts, (Hosts{"127.0.0.1", "::1"})) << "loopback only, both families";
  EXPECT_FALSE(defaults->grammar || defaults->releases_dir || defaults->public_url);
}

TEST(BackendOptions, HostTakesAListAndTheLastSettingWins) {
  const std::pair<std::vector<std::string_view>, Hosts> cases[] = {
      {{"--host", "127.0.0.1 ::1"}, {"127.0.0.1", "::1"}},
      {{"--host", " 10.0.0.2,192.168.1.4 , ::1 "}, {"10.0.0.2", "192.168.1.4", "::1"}},
      {{"--host", "::1", "--host", "127.0.0.1"}, {"127.0.0.1"}},
  };
  for (const auto& [hosts, expected] : cases) {
    std::vector<std::string_view> args{"--cert", "c", "--key", "k"};
    args.insert(args.end(), hosts.begin(), hosts.end());
    auto options = parse(args);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->hosts, expected) << hosts.back();
  }
}

TEST(BackendOptions, TrustedProxiesAreAddressesAndNoneByDefault) {
  const std::pair<std::vector<std::string_view>, Hosts> cases[] = {
      {{}, {}},
      {{"--trusted-proxies", "10.0.0.5, ::1"}, {"10.0.0.5", "::1"}},
      {{"--trusted-proxies", "10.0.0.5", "--trusted-proxies", ""}, {}},
  };
  for (const auto& [proxies, expected] : cases) {
    std::vector<std::string_view> args{"--cert", "c", "--key", "k"};
    args.insert(args.end(), proxies.begin(), proxies.end());
    auto options = parse(args);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->trusted_proxies, expected);
  }
}

TEST(BackendOptions, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--key", "k"}, "--cert and --key are required"},
      {{"--cert", "c", "--key", "k", "--port", "65536"}, "--port wants a number"},
      {{"--cert", "c", "--key", "k", "--port", "80x"}, "--port wants a number"},
      {{"--cert", "c", "--key", "k", "--grammar"}, "--grammar needs a value"},
      {{"--cert", "c", "--key", "k", "--verbose", "1"}, "unknown option --verbose"},
      {{"--cert", "c", "--key", "k", "--host", " , "}, "--host wants at least one address"},
      {{"--cert", "c", "--key", "k", "port", "1"}, "unknown option port"},
      {{"--cert", "c", "--key", "k", "--engine", "vosk"}, "--engine wants auto, whisper or pocketsphinx"},
      {{"--cert", "c", "--key", "k", "--engine", "whisper", "--grammar", "g.jsgf"},
       "a grammar is recognised by pocketsphinx alone"},
      {{"--cert", "c", "--key", "k", "--trusted-proxies", "10.0.0.5 haproxy.example"},
       "--trusted-proxies wants IP addresses, got \"haproxy.example\""},
      {{"--config", "/nonexistent/backend.conf"},
       "cannot read the configuration file /nonexistent/backend.conf: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto options = parse(c.args);
    ASSERT_FALSE(options.has_value()) << c.error;
    EXPECT_NE(options.error().find(c.error), std::string::npos) << options.error();
  }
  EXPECT_TRUE(parse({"--help"})->help);
}

TEST(BackendConfig, ReadsSettingsAndNamesTheLineOfAMistake) {
  auto settings = parse_config(
      "# the service's settings\n\n  host = 127.0.0.1 ::1\nport=8443\r\nkey = /etc/k.pem  \nreleases =\n", "b.conf");
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(*settings, (std::vector<Setting>{
                           {"host", "127.0.0.1 ::1"}, {"port", "8443"}, {"key", "/etc/k.pem"}, {"releases", ""}}));

  const std::pair<const char*, const char*> mistakes[] = {
      {"port = 8443\nport 8444\n", "b.conf:2: expected \"name = value\""},
      {"# fine\nverbose = yes", "b.conf:2: unknown setting \"verbose\""},
      {"port = eighty", "b.conf:1: port wants a number from 0 to 65535, got \"eighty\""},
      {"\n\nhost = ,", "b.conf:3: host wants at least one address"},
      {"config = other.conf", "b.conf:1: unknown setting \"config\""},
      {"key =\n", "b.conf:1: key wants a value"},
  };
  for (const auto& [text, error] : mistakes) {
    auto refused = parse_config(text, "b.conf");
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error(), error);
  }
}

TEST(BackendConfig, FlagsOnTheCommandLineWinOverTheFile) {
  test::TempDir dir;
  const auto file = (dir / "backend.conf").string();
  test::write_file(file, "cert = /etc/c.pem\nkey = /etc/k.pem\nport = 9000\nhost = ::1\nmodel = /m\n");
  // The flag before --config wins as well as the one after it.
  auto options = parse({"--port", "9443", "--config", file, "--host=0.0.0.0"});
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->port, 9443);
  EXPECT_EQ(options->hosts, Hosts{"0.0.0.0"});
  EXPECT_EQ(options->cert, "/etc/c.pem");
  EXPECT_EQ(options->key, "/etc/k.pem");
  EXPECT_EQ(options->model_dir, "/m");

  // An empty optional setting is none, also over a flag's value.
  test::write_file(file, "cert = c\nkey = k\nreleases = /srv/releases\n");
  auto releases = parse({"--config", file});
  ASSERT_TRUE(releases.has_value()) << releases.error();
  EXPECT_EQ(releases->releases_dir, "/srv/releases");
  auto without = parse({"--config", file, "--releases="});
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_FALSE(without->releases_dir);

  test::write_file(file, "port = 9000\nverbose = 1\n");
  auto refused = parse({"--config", file});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), file + ":2: unknown setting \"verbose\"");
}

TEST(BackendOptions, TheEngineIsWhisperWhenItsModelIsThere) {
  test::TempDir dir;
  const auto model = (dir / "ggml-whisper-base.bin").string();
  const auto missing = (dir / "none.bin").string();
  test::write_file(model, "");
  struct Case {
    std::vector<std::string_view> args;
    EngineChoice engine;
  };
  const Case cases[] = {
      {{"--whisper-model", model}, EngineChoice::whisper},
      {{"--whisper-model", missing}, EngineChoice::pocketsphinx},
      {{"--whisper-model", model, "--grammar", "g.jsgf"}, EngineChoice::pocketsphinx},
      {{"--whisper-model", model, "--engine", "pocketsphinx"}, EngineChoice::pocketsphinx},
      {{"--whisper-model", missing, "--engine", "whisper"}, EngineChoice::whisper},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> args{"--cert", "c", "--key", "k"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto options = parse(args);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(chosen_engine(*options), c.engine) << c.args[1];
  }
  EXPECT_EQ(parse({"--cert", "c", "--key", "k"})->whisper_model, default_whisper_model);
}

}  // namespace
}  // namespace quillmere::backend
