#include <gtest/gtest.h>

#include "options.hpp"

namespace quillmere::backend {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> args) { return parse_options(args); }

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
  EXPECT_EQ(options->host, "0.0.0.0");
  EXPECT_EQ(options->model_dir, "/m");

  auto defaults = parse({"--cert", "c", "--key", "k"});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->port, 8443);
  EXPECT_EQ(defaults->host, "127.0.0.1");
  EXPECT_FALSE(defaults->grammar || defaults->releases_dir || defaults->public_url);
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
  };
  for (const auto& c : cases) {
    auto options = parse(c.args);
    ASSERT_FALSE(options.has_value()) << c.error;
    EXPECT_NE(options.error().find(c.error), std::string::npos) << options.error();
  }
  EXPECT_TRUE(parse({"--help"})->help);
}

}  // namespace
}  // namespace quillmere::backend
