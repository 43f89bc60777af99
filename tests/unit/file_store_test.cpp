#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/common/file_store.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FileStoreTest : public testing::Test {
 protected:
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }
  quillmere::test::TempDir dir_;
};

TEST_F(FileStoreTest, SaveWritesEveryKeyPrettyPrintedAndANewProcessReadsThem) {
  write_file(file("settings.json"), R"({"unknown": {"b": 1, "a": 2}})");
  {
    FileStoreService service(dir_.path());
    auto store = service.store("settings.json");
    ASSERT_TRUE(store) << store.error();
    (*store)->set("app_settings", {{"language", "en"}});
    ASSERT_TRUE((*store)->save());
  }
  EXPECT_EQ(read_file(file("settings.json")),
            "{\n  \"app_settings\": {\n    \"language\": \"en\"\n  },\n"
            "  \"unknown\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");
  EXPECT_FALSE(std::filesystem::exists(file("settings.json.tmp")));

  FileStoreService again(dir_.path());
  auto store = again.store("settings.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("app_settings"), nlohmann::json({{"language", "en"}}));
  EXPECT_EQ((*store)->keys(), (std::vector<std::string>{"app_settings", "unknown"}));
}

TEST_F(FileStoreTest, FileIsReadOnceAndEveryOpenGivesTheSameStore) {
  FileStoreService service(dir_.path());
  auto first = service.store("secrets.json");
  ASSERT_TRUE(first);
  EXPECT_TRUE((*first)->keys().empty());
  write_file(file("secrets.json"), R"({"device_id": "from another program"})");
  auto second = service.store("secrets.json");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FALSE((*second)->has("device_id"));
}

TEST_F(FileStoreTest, MissingFileIsAnEmptyStoreAndSaveCreatesTheDirectory) {
  auto nested = dir_.path() / "not" / "yet";
  FileStoreService service(nested);
  auto store = service.store("secrets.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_FALSE(std::filesystem::exists(nested));
  (*store)->set("device_id", "d");
  EXPECT_TRUE((*store)->erase("device_id"));
  EXPECT_FALSE((*store)->erase("device_id"));
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(read_file(nested / "secrets.json"), "{}");
}

TEST_F(FileStoreTest, BrokenFileIsAClearErrorAndStaysAsItWas) {
  struct Case {
    const char* content;
    const char* says;
  };
  const Case cases[] = {
      {R"({"api_key_openai": "sk-secret-value)", "is not valid JSON"},
      {"", "is not valid JSON"},
      {R"(["app_settings"])", "does not hold a JSON object"},
      {R"("sk-secret-value")", "does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(file("secrets.json"), c.content);
    write_file(file("settings.json"), R"({"app_settings": {}})");
    FileStoreService service(dir_.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto store = service.store("secrets.json");
      ASSERT_FALSE(store);
      EXPECT_NE(store.error().find(file("secrets.json").string()), std::string::npos) << store.error();
      EXPECT_NE(store.error().find(c.says), std::string::npos) << store.error();
      EXPECT_EQ(store.error().find("sk-secret"), std::string::npos) << store.error();
    }
    service.save_all();
    EXPECT_EQ(read_file(file("secrets.json")), c.content);
    EXPECT_TRUE(service.store("settings.json"));
  }
}

TEST_F(FileStoreTest, FileMendedWhileBrokenIsReadAtTheNextOpen) {
  write_file(file("settings.json"), "{");
  FileStoreService service(dir_.path());
  EXPECT_FALSE(service.store("settings.json"));
  write_file(file("settings.json"), R"({"app_settings": 1})");
  auto store = service.store("settings.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("app_settings"), 1);
}

TEST_F(FileStoreTest, UnresolvedDirectoryFailsEveryOpen) {
  FileStoreService service(std::unexpected(std::string("no data directory")));
  auto store = service.store("settings.json");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "no data directory");
}

TEST_F(FileStoreTest, FailedSaveIsReportedAndTheValueStaysInMemory) {
  std::filesystem::create_directory(file("settings.json.tmp"));  // the temporary file cannot be made
  FileStoreService service(dir_.path());
  auto store = service.store("settings.json");
  ASSERT_TRUE(store);
  (*store)->set("app_settings", 1);
  auto saved = (*store)->save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save " + file("settings.json").string())) << saved.error();
  EXPECT_EQ((*store)->get("app_settings"), 1);
  EXPECT_FALSE(std::filesystem::exists(file("settings.json")));
}

TEST_F(FileStoreTest, SaveAllWritesEveryOpenedStoreAndGoesOnPastAFailure) {
  std::filesystem::create_directory(file("broken.json.tmp"));
  FileStoreService service(dir_.path());
  for (const char* name : {"settings.json", "broken.json", "secrets.json"}) {
    auto store = service.store(name);
    ASSERT_TRUE(store);
    (*store)->set("key", name);
  }
  service.save_all();
  EXPECT_EQ(read_file(file("settings.json")), "{\n  \"key\": \"settings.json\"\n}");
  EXPECT_EQ(read_file(file("secrets.json")), "{\n  \"key\": \"secrets.json\"\n}");
  EXPECT_FALSE(std::filesystem::exists(file("broken.json")));
}

// A child saves large values in a loop and is killed at a random moment, most often in the middle
// of writing; the file must then still be one complete earlier save.
TEST_F(FileStoreTest, SaveKilledMidWriteLeavesThePreviousFileWhole) {
  constexpr std::size_t blob_size = 2 << 20;
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileStoreService service(dir_.path());
      auto store = service.store("settings.json");
      if (!store) ::_exit(2);
      for (int i = 0;; ++i) {
        (*store)->set("iteration", i);
        (*store)->set("blob", std::string(blob_size, static_cast<char>('a' + i % 26)));
        if (!(*store)->save()) ::_exit(3);
        if (i == 0 && ::write(ready[1], "s", 1) != 1) ::_exit(4);
      }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1) << "the child failed before its first save";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    FileStoreService reader(dir_.path());
    auto store = reader.store("settings.json");
    ASSERT_TRUE(store) << store.error();
    auto iteration = (*store)->get("iteration");
    ASSERT_TRUE(iteration);
    EXPECT_EQ((*store)->get("blob"), std::string(blob_size, static_cast<char>('a' + iteration->get<int>() % 26)));
  }
}

}  // namespace
}  // namespace quillmere
