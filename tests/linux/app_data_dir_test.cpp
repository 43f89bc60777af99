// The framework's application data directory is the one the stores use, whatever XDG_DATA_HOME
// holds: the history database never parts from the settings.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/common/app_data_dir.hpp"
#include "platform/linux/gtk/asset_table.hpp"
#include "platform/linux/gtk/gtk_framework.hpp"
#include "support/desktop/desktop_peers.hpp"

namespace quillmere {
namespace {

TEST(GtkFrameworkDataDir, IsTheStoresDirectory) {
  ASSERT_TRUE(test::environment_has({"X11"}));
  auto framework = GtkFramework::create(placeholder_assets());
  ASSERT_TRUE(framework) << framework.error();
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* value : {"/somewhere/data", "relative/data", ""}) {
    SCOPED_TRACE(value);
    ::setenv("XDG_DATA_HOME", value, 1);
    const auto stores = resolve_app_data_dir();
    ASSERT_TRUE(stores) << stores.error();
    EXPECT_EQ((*framework)->app_data_dir(), *stores);
  }
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace quillmere
