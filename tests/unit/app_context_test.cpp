#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "platform/app_context.hpp"
#include "platform/common/app_data_dir.hpp"
#include "support/scoped_env.hpp"
#include "util/semver.hpp"

namespace quillmere {
namespace {

TEST(AppContext, TheUpdateEndpointLiesOnTheBackendAndTheVersionIsSemantic) {
  const auto& context = app_context();
  EXPECT_TRUE(parse_version(context.version)) << context.version;
  EXPECT_EQ(
      context.updater.endpoints,
      std::vector<std::string>{app_config().backend.url +
                               "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}"});
  // Base64 of minisign's two-line public-key text.
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  EXPECT_EQ(context.product_name, "quillmere");
  EXPECT_EQ(context.identifier, "app.quillmere");
}

TEST(AppContext, TheWindowIconIsA32By32RgbaPng) {
  const std::string_view png = app_context().window_icon_png;
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The header chunk: width and height big-endian, then bit depth and colour type (6: RGBA).
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string_view("\0\0\0\x20\0\0\0\x20", 8));
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

// Sets an environment variable for the life of the object (none: unset), then puts it back.
using test::ScopedEnv;

TEST(AppDataDir, IsNamedAfterTheIdentifierInTheUsersDataDirectory) {
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // none: an error
  };
  const std::string account_data =
      (std::filesystem::path(::getpwuid(::geteuid())->pw_dir) / ".local/share/app.quillmere").string();
  const Case cases[] = {
      {"/data", "/home/u", "/data/app.quillmere"},
      {std::nullopt, "/home/u", "/home/u/.local/share/app.quillmere"},
      {"", "/home/u", "/home/u/.local/share/app.quillmere"},
      // A relative directory would depend on where the program happened to start.
      {"relative/data", "/home/u", "/home/u/.local/share/app.quillmere"},
      // Without an absolute HOME the account's home directory stands in, as for GLib.
      {"relative/data", "relative/home", account_data},
      {std::nullopt, std::nullopt, account_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_data_home.value_or("(unset)") + ", " + c.home.value_or("(unset)"));
    ScopedEnv data_home("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    const auto dir = resolve_app_data_dir();
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, *c.expected);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

}  // namespace
}  // namespace quillmere
