#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/common/file_store.hpp"
#include "support/log_capture.hpp"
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

// Every copy set aside for `name`, oldest name first.
std::vector<std::filesystem::path> set_aside(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(name + ".broken-")) found.push_back(entry.path());
  }
  std::ranges::sort(found);
  return found;
}

TEST_F(FileStoreTest, BrokenFileIsMovedAsideWithAWarningAndTheStoreStartsEmpty) {
  const std::string cases[] = {
      R"({"api_key_openai": "sk-secret-value)",
      "",
      R"(["app_settings"])",
      R"("sk-secret-value")",
      R"({"device_id": "sk-secret-value", "deep": [1e400]})",  // a number no double holds
  };
  std::vector<std::string> kept;
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    write_file(file("secrets.json"), content);
    test::LogCapture logs;
    FileStoreService service(dir_.path());
    auto store = service.store("secrets.json");
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE((*store)->keys().empty());
    EXPECT_FALSE(std::filesystem::exists(file("secrets.json")));

    // Cases one after the other within a second each get a name of their own.
    kept.push_back(content);
    auto aside = set_aside(dir_.path(), "secrets.json");
    ASSERT_EQ(aside.size(), kept.size());
    std::vector<std::string> contents;
    for (const auto& path : aside) contents.push_back(read_file(path));
    std::ranges::sort(contents);
    auto expected = kept;
    std::ranges::sort(expected);
    EXPECT_EQ(contents, expected);

    ASSERT_EQ(logs.lines().size(), 1u);
    const auto line = logs.lines()[0];
    EXPECT_TRUE(line.starts_with("warning: " + file("secrets.json").string())) << line;
    EXPECT_NE(line.find("moved to " + aside.back().string()), std::string::npos) << line;
    EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;

    (*store)->set("device_id", "d");
    ASSERT_TRUE((*store)->save());
    EXPECT_EQ(read_file(file("secrets.json")), "{\n  \"device_id\": \"d\"\n}");
  }
}

TEST_F(FileStoreTest, FileThatCanNeitherBeReadNorMovedLeavesTheStoreInMemoryAndEverySaveSaysWhy) {
  write_file(file("data"), "a file where the directory should be");
  test::LogCapture logs;
  FileStoreService service(file("data"));
  auto store = service.store("settings.json");
  ASSERT_TRUE(store) << store.error();
  const auto reason = "Cannot read " + (file("data") / "settings.json").string() +
                      ": Not a directory and could not be moved aside (Not a directory); the store is kept in "
                      "memory only";
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"warning: " + reason});
  (*store)->set("app_settings", 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto saved = (*store)->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not saved: " + reason);
  }
  EXPECT_EQ((*store)->get("app_settings"), 1);
  EXPECT_EQ(read_file(file("data")), "a file where the directory should be");
}

TEST_F(FileStoreTest, CopyAskedForIsKeptOnceBeforeTheNextSaveWritesOverTheFile) {
  write_file(file("settings.json"), R"({"app_settings": {"max_history_entries": "500"}})");
  FileStoreService service(dir_.path());
  auto store = service.store("settings.json");
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->keep_copy_before_save());
  EXPECT_FALSE((*store)->keep_copy_before_save());
  EXPECT_TRUE(set_aside(dir_.path(), "settings.json").empty());
  for (int save = 0; save < 2; ++save) {
    (*store)->set("app_settings", save);
    ASSERT_TRUE((*store)->save());
  }
  auto aside = set_aside(dir_.path(), "settings.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), R"({"app_settings": {"max_history_entries": "500"}})");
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
