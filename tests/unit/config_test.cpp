/*
 * Tests ConfigManager's loading and saving of settings, the device id and API keys, against fake
 * or file-backed stores and a fake keyring. The fixture wires a FakeStoreService and a
 * FakeCredentialStore into a shared App, and secrets() reaches the in-memory secrets.json object
 * the manager reads and writes. Tests check what was written (the saves counter, file contents) as
 * well as what was returned. Rejected stored settings fall back to the defaults, are logged once
 * and are copied aside before the first save. Two device-id tests fork children using a file store
 * to show the id persists across processes.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_store_service.hpp"
#include "platform/common/file_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/file_read.hpp"

namespace quillmere {
namespace {

using nlohmann::json;

class ConfigManagerTest : public testing::Test {
 protected:
  // Both fakes are installed before any test calls app(), so every manager call sees them.
  ConfigManagerTest() {
    app_->services.stores = stores_;
    app_->services.credentials = keyring_;
  }
  AppHandle app() const { return AppHandle(app_); }
  // operator[] creates an empty secrets.json entry if none exists yet.
  json& secrets() { return stores_->files["secrets.json"]; }

  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::shared_ptr<FakeStoreService> stores_ = std::make_shared<FakeStoreService>();
  std::shared_ptr<FakeCredentialStore> keyring_ = std::make_shared<FakeCredentialStore>();
};

TEST_F(ConfigManagerTest, LoadWithoutStoredSettingsGivesTheDefaultsAndWritesNothing) {
  auto loaded = ConfigManager::load(app());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, AppSettings::defaults());
  EXPECT_EQ(stores_->saves, 0);
  stores_->save_all();  // the update restart writes what the store holds: nothing
  // Loading the defaults put nothing under app_settings, so the file written is an empty object.
  EXPECT_EQ(stores_->files["settings.json"], json::object());
}

TEST_F(ConfigManagerTest, StoredSettingsAreReadByTheReaderRules) {
  auto with_language = AppSettings::defaults();
  with_language.language = "de";
  with_language.hotkey = "Alt+A";
  struct Case {
    json stored;
    AppSettings expected;
  };
  // One ill-typed field rejects the whole object, valid language included. An unknown
  // recording_mode and a non-object value also give the defaults.
  const Case cases[] = {
      {{{"language", "de"}, {"hotkey", "Alt+A"}}, with_language},
      {{{"language", "de"}, {"max_history_entries", "500"}}, AppSettings::defaults()},
      {{{"recording_mode", "push"}}, AppSettings::defaults()},
      {"a plain string", AppSettings::defaults()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    auto stores = std::make_shared<FakeStoreService>();
    stores->files["settings.json"] = {{"app_settings", c.stored}};
    app_->services.stores = stores;
    EXPECT_EQ(ConfigManager::load(app()).value(), c.expected);
    // Loading leaves the stored value exactly as it was and triggers no save.
    EXPECT_EQ(stores->files["settings.json"]["app_settings"], c.stored);
    EXPECT_EQ(stores->saves, 0);
  }
}

TEST_F(ConfigManagerTest, RejectedSettingsAreLoggedOnceAndTheFileIsKeptAsideBeforeTheFirstSave) {
  test::TempDir dir;
  const std::string stored = R"({"app_settings": {"language": "de", "max_history_entries": "500"}})";
  std::ofstream(dir.path() / "settings.json") << stored;
  app_->services.stores = std::make_shared<FileStoreService>(dir.path());
  test::LogCapture logs;
  EXPECT_EQ(ConfigManager::load(app()).value(), AppSettings::defaults());
  // The second load gives the defaults again but adds no second warning.
  EXPECT_EQ(ConfigManager::load(app()).value(), AppSettings::defaults());
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"warning: settings.json: the stored settings were rejected, using the defaults: "
                                     "field `max_history_entries`: invalid type: string \"500\", expected u32"});

  // The first save keeps the rejected file aside, byte for byte, under a name starting with
  // settings.json.broken-.
  ASSERT_TRUE(ConfigManager::save(app(), AppSettings::defaults()));
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("settings.json.broken-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_whole_file(aside[0]), stored);
}

TEST_F(ConfigManagerTest, SaveThenLoadGivesTheSameSettingsAndKeepsOtherKeys) {
  stores_->files["settings.json"] = {{"window", {{"x", 3}}}};
  auto settings = AppSettings::defaults();
  settings.language = "fr";
  settings.onboarding_completed = true;
  ASSERT_TRUE(ConfigManager::save(app(), settings));
  EXPECT_EQ(ConfigManager::load(app()).value(), settings);
  // The settings go under app_settings, and the unrelated window key survives the save.
  EXPECT_EQ(stores_->files["settings.json"], (json{{"app_settings", settings.serialize()}, {"window", {{"x", 3}}}}));
}

TEST_F(ConfigManagerTest, FailedSaveIsReportedAndTheNewSettingsStayInMemory) {
  stores_->save_error = "Failed to save settings.json: No space left on device";
  auto settings = AppSettings::defaults();
  settings.language = "fr";
  auto saved = ConfigManager::save(app(), settings);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), *stores_->save_error);
  // The failed save still makes load return the new settings, while settings.json never appears in
  // the store.
  EXPECT_EQ(ConfigManager::load(app()).value(), settings);
  EXPECT_FALSE(stores_->files.contains("settings.json"));
}

TEST_F(ConfigManagerTest, StoreThatCannotBeOpenedFailsEveryOperationWithItsText) {
  // With open_error set, every store operation fails with that text. get_api_key for a key the
  // keyring holds answers before the store is opened, and set_api_key writes the keyring before it
  // fails on the store.
  stores_->open_error = "secrets.json is not valid JSON";
  keyring_->items["api_key_p"] = "k";
  EXPECT_EQ(ConfigManager::load(app()).error(), *stores_->open_error);
  EXPECT_EQ(ConfigManager::save(app(), AppSettings::defaults()).error(), *stores_->open_error);
  EXPECT_EQ(ConfigManager::get_or_create_device_id(app()).error(), *stores_->open_error);
  EXPECT_EQ(ConfigManager::get_api_key(app(), "missing").error(), *stores_->open_error);
  EXPECT_EQ(ConfigManager::get_api_key(app(), "p").value(), "k");  // the keyring answers first
  EXPECT_EQ(ConfigManager::set_api_key(app(), "p", "new").error(), *stores_->open_error);
  EXPECT_EQ(keyring_->items["api_key_p"], "new");
}

TEST_F(ConfigManagerTest, DeviceIdIsMadeOnceStoredAtOnceAndThenReturnedUnchanged) {
  auto first = ConfigManager::get_or_create_device_id(app());
  ASSERT_TRUE(first) << first.error();
  // The id is "device-", then a positive decimal with no leading zero, then this process's id.
  EXPECT_TRUE(std::regex_match(*first, std::regex("device-[1-9][0-9]*-" + std::to_string(::getpid())))) << *first;
  EXPECT_EQ(secrets()["device_id"], *first);
  EXPECT_EQ(stores_->saves, 1);
  EXPECT_EQ(ConfigManager::get_or_create_device_id(app()).value(), *first);
  // The second call returns the stored id without another save.
  EXPECT_EQ(stores_->saves, 1);
}

TEST_F(ConfigManagerTest, DeviceIdThatIsNoStringIsReplaced) {
  secrets() = {{"device_id", 12345}, {"other", true}};
  auto id = ConfigManager::get_or_create_device_id(app());
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->starts_with("device-"));
  // A non-string device_id is replaced with a new id, and the other keys are kept.
  EXPECT_EQ(secrets(), (json{{"device_id", *id}, {"other", true}}));
}

TEST_F(ConfigManagerTest, DeviceIdWhoseSaveFailedIsStillTheOneOfThisProcess) {
  stores_->save_error = "disk full";
  // After the failed save, later calls keep returning one id, and no save ever succeeds.
  EXPECT_EQ(ConfigManager::get_or_create_device_id(app()).error(), "disk full");
  stores_->save_error.reset();
  auto later = ConfigManager::get_or_create_device_id(app());
  ASSERT_TRUE(later);
  EXPECT_EQ(ConfigManager::get_or_create_device_id(app()).value(), *later);
  EXPECT_EQ(stores_->saves, 0);
}

TEST(DeviceId, IsDecimalNanosecondsAndTheProcessId) {
  using namespace std::chrono;
  // The number is the nanoseconds since the clock's epoch, in decimal, followed by the given
  // process id.
  EXPECT_EQ(ConfigManager::make_device_id(system_clock::time_point(nanoseconds(1500)), 42).value(), "device-1500-42");
  EXPECT_EQ(ConfigManager::make_device_id(sys_days{2026y / 3 / 14} + 7ns, 9).value(), "device-1773446400000000007-9");
  // A time before the epoch gives no id.
  EXPECT_FALSE(ConfigManager::make_device_id(system_clock::time_point(-1s), 42));
}

TEST(DeviceId, StaysTheSameAcrossProcesses) {
  quillmere::test::TempDir dir;
  auto id_in_new_process = [&] {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    // The child uses its own App and a file store over the shared temp dir. It writes its id or
    // error text to the pipe, then leaves with _exit, which skips atexit handlers.
    if (child == 0) {
      auto app = std::make_shared<App>();
      app->services.stores = std::make_shared<FileStoreService>(dir.path());
      auto id = ConfigManager::get_or_create_device_id(AppHandle(app));
      const auto text = id.value_or("error: " + id.error());
      ::_exit(::write(out[1], text.data(), text.size()) < 0 ? 1 : 0);
    }
    ::close(out[1]);
    char buffer[256];
    // A single read is taken as the whole id. The 256-byte buffer bounds it.
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    // A failed or empty read gives an empty string instead of a negative length.
    return std::make_pair(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)), child);
  };
  auto [first, first_pid] = id_in_new_process();
  EXPECT_TRUE(first.ends_with("-" + std::to_string(first_pid))) << first;
  auto [second, second_pid] = id_in_new_process();
  EXPECT_NE(first_pid, second_pid);
  // The second child, with a different pid, reads the stored id, so the id still ends with the
  // first child's pid.
  EXPECT_EQ(second, first);
}

TEST_F(ConfigManagerTest, ApiKeyComesFromTheKeyringThenFromAnEntryLeftInTheFile) {
  keyring_->items["api_key_openai"] = "from keyring";
  secrets() = {{"api_key_openai", "old file copy"},
               {"api_key_legacy", "from file"},
               {"api_key_number", 7},
               {"api_key_", "empty provider"}};
  struct Case {
    const char* provider;
    std::optional<std::string> key;
  };
  // The keyring answers first, then a string entry in the file. A non-string file value or an
  // absent key gives nullopt. Provider names match exactly, case and spaces included, and the
  // empty provider reads "api_key_".
  const Case cases[] = {
      {"openai", "from keyring"}, {"legacy", "from file"},  {"number", std::nullopt},  {"never", std::nullopt},
      {"", "empty provider"},     {"OpenAI", std::nullopt}, {" openai", std::nullopt},
  };
  for (const auto& c : cases) {
    auto key = ConfigManager::get_api_key(app(), c.provider);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.key) << "provider '" << c.provider << "'";
  }
}

TEST_F(ConfigManagerTest, SetApiKeyGoesToTheKeyringAndRemovesTheFileCopy) {
  secrets() = {{"api_key_openai", "old"}, {"api_key_other", "kept"}, {"device_id", "d"}};
  ASSERT_TRUE(ConfigManager::set_api_key(app(), "openai", "sk-new"));
  EXPECT_EQ(keyring_->items["api_key_openai"], "sk-new");
  // Only the copy for this provider is removed from the file.
  EXPECT_EQ(secrets(), (json{{"api_key_other", "kept"}, {"device_id", "d"}}));
  EXPECT_EQ(ConfigManager::get_api_key(app(), "openai").value(), "sk-new");

  const int saves = stores_->saves;
  ASSERT_TRUE(ConfigManager::set_api_key(app(), "fresh", ""));
  // An empty key is stored and returned as an empty string, not as absent.
  EXPECT_EQ(keyring_->items["api_key_fresh"], "");
  EXPECT_EQ(ConfigManager::get_api_key(app(), "fresh").value(), "");
  EXPECT_EQ(stores_->saves, saves);  // nothing to remove, nothing written
}

TEST_F(ConfigManagerTest, KeyringFailureIsReportedAndChangesNothing) {
  keyring_->error = "The system keyring is locked: unlock it and try again";
  secrets() = {{"api_key_openai", "old"}};
  EXPECT_EQ(ConfigManager::set_api_key(app(), "openai", "sk-new").error(), *keyring_->error);
  EXPECT_EQ(ConfigManager::get_api_key(app(), "openai").error(), *keyring_->error);
  // After the keyring error, the file copy is untouched and nothing was saved.
  EXPECT_EQ(secrets(), (json{{"api_key_openai", "old"}}));
  EXPECT_EQ(stores_->saves, 0);
}

}  // namespace
}  // namespace quillmere
