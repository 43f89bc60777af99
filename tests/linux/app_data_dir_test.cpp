// The framework's application data directory is the one the stores use, whatever XDG_DATA_HOME
// and HOME hold: the history database never parts from the settings.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/common/app_data_dir.hpp"
#include "platform/linux/gtk/asset_table.hpp"
#include "platform/linux/gtk/gtk_framework.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/scoped_env.hpp"

namespace quillmere {
namespace {

TEST(GtkFrameworkDataDir, IsTheStoresDirectory) {
  ASSERT_TRUE(test::environment_has({"X11"}));
  auto framework = GtkFramework::create(placeholder_assets());
  ASSERT_TRUE(framework) << framework.error();
  const std::string home = std::getenv("HOME");
  for (const char* value : {"/somewhere/data", "relative/data", ""}) {
    for (const char* home_value : {home.c_str(), "relative-home"}) {
      SCOPED_TRACE(std::string(value) + " " + home_value);
      const test::ScopedEnv data_home("XDG_DATA_HOME", value), home_dir("HOME", home_value);
      const auto stores = resolve_app_data_dir();
      ASSERT_TRUE(stores) << stores.error();
      EXPECT_EQ((*framework)->app_data_dir(), *stores);
      EXPECT_TRUE(stores->is_absolute());
    }
  }
}

}  // namespace
}  // namespace quillmere
