#include <fstream>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "platform/common/file_store.hpp"
#include "platform/linux/dbus/secret_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

nlohmann::json read_json(const std::filesystem::path& path) { return nlohmann::json::parse(std::ifstream(path)); }

// The whole path of a key: the real keyring of the test environment and real store files.
TEST(ApiKey, SetMovesTheKeyFromTheFileIntoTheKeyringAndReplacesIt) {
  if (const char* reason = std::getenv("QM_ENV_KEYRING_ERROR")) {
    FAIL() << "the test environment has no keyring: " << reason;
  }
  quillmere::test::TempDir dir;
  const auto provider = "provider-" + std::to_string(::getpid());
  const auto secrets = dir.path() / "secrets.json";
  std::ofstream(secrets) << nlohmann::json{{"api_key_" + provider, "sk-from-file"}, {"device_id", "device-1-2"}};
  auto app = std::make_shared<App>();
  app->services.stores = std::make_shared<FileStoreService>(dir.path());
  app->services.credentials = std::make_shared<SecretCredentialStore>();
  AppHandle handle(app);

  EXPECT_EQ(ConfigManager::get_api_key(handle, provider).value(), "sk-from-file");
  for (const char* key : {"sk-first", "sk-replaced"}) {
    auto set = ConfigManager::set_api_key(handle, provider, key);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(ConfigManager::get_api_key(handle, provider).value(), key);
    EXPECT_EQ(read_json(secrets), (nlohmann::json{{"device_id", "device-1-2"}}));
  }
  EXPECT_EQ(SecretCredentialStore().get("api_key_" + provider).value(), "sk-replaced");
}

}  // namespace
}  // namespace quillmere
