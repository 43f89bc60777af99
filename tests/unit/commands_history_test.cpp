/*
 * Runs the history commands through a test command application backed by a real SQLite file in the
 * app data directory. HistoryApp seeds three entries through HistoryManager and keeps their ids.
 * Each test then calls commands by name and checks the JSON answers, the test clipboard and the
 * error prefixes. Some tests write to the database with raw SQL so that reading and deleting fail.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "history/history.hpp"
#include "history/history_path.hpp"
#include "support/command_app.hpp"

namespace quillmere {
namespace {

using nlohmann::json;

// A command application with a history database of three entries, oldest first.
struct HistoryApp : test::CommandApp {
  HistoryApp() {
    // The path comes from the handle's data directory, so the commands called later open this same
    // file.
    auto history = HistoryManager::open(get_history_db_path(handle));
    EXPECT_TRUE(history) << history.error();
    // The fields run id, text, timestamp, duration_ms, provider_id, language, as the JSON in the
    // sorted-keys test shows. The database's id is taken from the insert's result, and timestamps
    // 100, 200 and 300 make the list oldest first. The listing tests show that a limit of 0 leaves
    // all three entries in place.
    for (const auto& entry : {TranscriptionEntry{0, "first note", 100, 1200, "backend", "en"},
                              TranscriptionEntry{0, "50% of the budget", 200, 900, "backend", ""},
                              TranscriptionEntry{0, "third note", 300, 3000, "backend", "de"}}) {
      auto id = history->insert_with_limit(entry, 0);
      EXPECT_TRUE(id) << id.error();
      // A failed insert has already failed the test; pushing 0 keeps three ids so later indexing
      // stays in range.
      ids.push_back(id.value_or(0));
    }
  }

  std::vector<std::string> texts(const CommandResult& answer) const {
    std::vector<std::string> result;
    // A failed call fails the test here and yields an empty list, so the caller's comparison fails
    // as well while the error is shown.
    if (!answer) {
      ADD_FAILURE() << answer.error();
      return result;
    }
    for (const auto& entry : *answer) result.push_back(entry.at("text").get<std::string>());
    return result;
  }

  // Opens the file directly with SQLite, outside HistoryManager, so a test can store what the
  // manager would not write; sqlite3_exec runs each statement in the text in turn.
  void raw_exec(const char* sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(get_history_db_path(handle).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
  }

  std::vector<std::int64_t> ids;
};

TEST(HistoryCommands, DatabaseLivesInTheDataDirectoryOrElseTheTemporaryOne) {
  test::CommandApp app;
  EXPECT_EQ(get_history_db_path(app.handle), app.data_dir.path() / "history.db");
  // With no data directory set, the path falls back to history.db in the system temporary
  // directory.
  app.framework->set_app_data_dir("");
  EXPECT_EQ(get_history_db_path(app.handle), std::filesystem::temp_directory_path() / "history.db");
}

TEST(HistoryCommands, GetHistoryListsNewestFirstUpToTheLimit) {
  HistoryApp app;
  // A limit of 0 yields an empty array, not an error.
  EXPECT_EQ(app.call("get_history", {{"limit", 0}}), CommandResult(json::array()));
  EXPECT_EQ(app.texts(app.call("get_history", {{"limit", 2}})),
            (std::vector<std::string>{"third note", "50% of the budget"}));
  EXPECT_EQ(app.texts(app.call("get_history", {{"limit", 100}})).size(), 3u);
}

TEST(HistoryCommands, EntryObjectsCarryTheSixKeysInSortedOrder) {
  HistoryApp app;
  const auto answer = app.call("get_history", {{"limit", 1}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  // Keys come out alphabetically because entries are plain json objects; the id is whatever the
  // database gave the third entry.
  EXPECT_EQ((*answer)[0].dump(),
            R"({"duration_ms":3000,"id":)" + std::to_string(app.ids[2]) +
                R"(,"language":"de","provider_id":"backend","text":"third note","timestamp":300})");
  const auto empty_language = app.call("search_history", {{"query", "budget"}, {"limit", 5}});
  ASSERT_TRUE(empty_language) << empty_language.error();
  // The entry stored with an empty language reads back as an empty string, not null.
  EXPECT_EQ((*empty_language)[0].at("language"), "");
}

TEST(HistoryCommands, SearchMatchesTheQueryWithItsWildcards) {
  HistoryApp app;
  struct Case {
    const char* query;
    std::uint64_t limit;
    std::vector<std::string> texts;
  };
  // An empty query matches every entry. Matching finds a part of the text and ignores case, as
  // NOTE shows. `_` stands for any one character, so f_rst matches first. The limit caps the
  // count, 0 gives none, and results come newest first as in get_history.
  const Case cases[] = {
      {"", 10, {"third note", "50% of the budget", "first note"}},
      {"", 2, {"third note", "50% of the budget"}},
      {"NOTE", 10, {"third note", "first note"}},
      {"note", 0, {}},
      {"50%", 10, {"50% of the budget"}},
      {"f_rst", 10, {"first note"}},
      {"absent", 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.texts(app.call("search_history", {{"query", c.query}, {"limit", c.limit}})), c.texts) << c.query;
  }
}

TEST(HistoryCommands, DeleteAndClear) {
  HistoryApp app;
  EXPECT_EQ(app.call("delete_history_entry", {{"id", app.ids[1]}}), CommandResult(nullptr));
  EXPECT_EQ(app.texts(app.call("get_history", {{"limit", 10}})),
            (std::vector<std::string>{"third note", "first note"}));
  // Deleting an id that does not exist still answers null and leaves both remaining entries.
  EXPECT_EQ(app.call("delete_history_entry", {{"id", 424242}}), CommandResult(nullptr));
  EXPECT_EQ(app.texts(app.call("get_history", {{"limit", 10}})).size(), 2u);

  EXPECT_EQ(app.call("clear_history"), CommandResult(nullptr));
  EXPECT_EQ(app.call("get_history", {{"limit", 10}}), CommandResult(json::array()));
  // Clearing an already empty history is also not an error.
  EXPECT_EQ(app.call("clear_history"), CommandResult(nullptr));
}

TEST(HistoryCommands, CopyPutsTheEntryTextOnTheClipboard) {
  HistoryApp app;
  EXPECT_EQ(app.call("copy_history_entry", {{"id", app.ids[1]}}), CommandResult(nullptr));
  EXPECT_EQ(app.clipboard->content().text, "50% of the budget");
}

TEST(HistoryCommands, CopyOfAMissingEntryNamesItsIdAndLeavesTheClipboardAlone) {
  HistoryApp app;
  app.clipboard->put({.text = "the user's own text", .image = std::nullopt, .files = std::nullopt});
  for (const std::int64_t id : {std::int64_t{99}, std::int64_t{-7}}) {
    // Missing ids, negative ones included, answer this exact text.
    EXPECT_EQ(app.call("copy_history_entry", {{"id", id}}),
              CommandResult(std::unexpected("Entry " + std::to_string(id) + " not found")));
  }
  EXPECT_EQ(app.clipboard->content().text, "the user's own text");
  EXPECT_EQ(app.clipboard->writes(), 0);
}

TEST(HistoryCommands, CopyPassesAClipboardFailureOn) {
  HistoryApp app;
  app.clipboard->fail_writes("no display");
  const auto answer = app.call("copy_history_entry", {{"id", app.ids[0]}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to set clipboard: ")) << answer.error();
}

TEST(HistoryCommands, DatabaseErrorsCarryTheOperationsPrefix) {
  HistoryApp app;
  // A row the reader refuses, and a trigger that refuses every delete.
  app.raw_exec(
      "INSERT INTO transcriptions (text, timestamp, duration_ms, provider_id, language) "
      "VALUES ('bad row', 'not a number', 0, 'backend', 'en');"
      "CREATE TRIGGER keep BEFORE DELETE ON transcriptions BEGIN SELECT RAISE(ABORT, 'rows are kept'); END;");
  // SQLite gives the raw row the next rowid after the largest, so it sits right after the third
  // seeded entry.
  const std::int64_t bad_id = app.ids[2] + 1;
  struct Case {
    const char* command;
    json args;
    const char* prefix;
  };
  // The text timestamp breaks every read that reaches the row: listing, a search for row, and
  // copying it by id. The trigger's message follows the delete and clear prefixes.
  const Case cases[] = {
      {"get_history", {{"limit", 10}}, "Query error: "},
      {"search_history", {{"query", "row"}, {"limit", 10}}, "Search error: "},
      {"copy_history_entry", {{"id", bad_id}}, "Query error: "},
      {"delete_history_entry", {{"id", app.ids[0]}}, "Delete error: rows are kept"},
      {"clear_history", json::object(), "Clear error: rows are kept"},
  };
  for (const auto& c : cases) {
    const auto answer = app.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_TRUE(answer.error().starts_with(c.prefix)) << c.command << ": " << answer.error();
  }
}

TEST(HistoryCommands, ADatabaseThatCannotBeOpenedIsADbError) {
  test::CommandApp app;
  // This directory does not exist and nothing creates it, so the database file cannot be opened
  // and each command answers with the DB error prefix.
  app.framework->set_app_data_dir(app.data_dir.path() / "missing" / "dir");
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"get_history", {{"limit", 1}}},
                                                 {"search_history", {{"query", ""}, {"limit", 1}}},
                                                 {"delete_history_entry", {{"id", 1}}},
                                                 {"clear_history", json::object()},
                                                 {"copy_history_entry", {{"id", 1}}}}) {
    const auto answer = app.call(command, args);
    ASSERT_FALSE(answer) << command;
    EXPECT_TRUE(answer.error().starts_with("DB error: ")) << command << ": " << answer.error();
  }
}

}  // namespace
}  // namespace quillmere
