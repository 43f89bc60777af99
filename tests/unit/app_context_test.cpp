#include "app_context.hpp"

#include <gtest/gtest.h>

#include "app_config.hpp"
#include "platform/semver.hpp"

namespace quillmere {
namespace {

TEST(AppContext, TheUpdateEndpointLiesOnTheBackendAndTheVersionIsSemantic) {
  const auto& context = app_context();
  EXPECT_TRUE(parse_version(context.version)) << context.version;
  EXPECT_EQ(context.updater.endpoints,
            std::vector<std::string>{app_config().backend.url +
                                     "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}"});
  // Base64 of minisign's two-line public-key text.
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
}

}  // namespace
}  // namespace quillmere
