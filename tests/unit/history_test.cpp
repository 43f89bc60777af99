/*
 * Exercises HistoryManager against a SQLite file in a fresh temporary directory. It covers
 * inserting with an optional row limit, listing newest first, lookup by id, searching, deleting,
 * clearing, reopening and refused opens. Each call of the fixture's open targets the same path, so
 * a second manager sees the first one's rows. raw_exec goes through a separate sqlite3 connection
 * to plant rows the manager would never write. Every read result is an expected-like value, so a
 * test can tell an error apart from an empty answer.
 */
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "history/history.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

// Id 0 and the fixed trailing fields let tests vary only text and timestamp; the id passed in is
// not stored, since inserts hand back the database's own id.
TranscriptionEntry entry(std::string text, std::int64_t timestamp) {
  return {0, std::move(text), timestamp, 1500, "backend", "en"};
}

std::vector<std::string> texts(const std::vector<TranscriptionEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& e : entries) result.push_back(e.text);
  return result;
}

class HistoryTest : public testing::Test {
 protected:
  // Throws the open error as an exception, so a fixture that cannot open its database fails the
  // test with SQLite's message.
  HistoryManager open() {
    auto history = HistoryManager::open(path());
    if (!history) throw std::runtime_error(history.error());
    return std::move(*history);
  }
  std::filesystem::path path() const { return dir_.path() / "history.db"; }

  // Writes through a connection of its own, past the manager's checks.
  void raw_exec(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // The message is streamed only when the check fails, and sqlite3_free accepts the null left
    // behind on success.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // A max_entries of 0 means no limit, as LimitZeroKeepsEveryRow shows.
  std::vector<std::int64_t> insert_all(HistoryManager& history, const std::vector<TranscriptionEntry>& entries,
                                       std::uint32_t max_entries = 0) {
    std::vector<std::int64_t> ids;
    for (const auto& e : entries) {
      auto id = history.insert_with_limit(e, max_entries);
      EXPECT_TRUE(id) << id.error();
      // A failed insert still appends -1, so ids[i] stays paired with entries[i].
      ids.push_back(id.value_or(-1));
    }
    return ids;
  }

  quillmere::test::TempDir dir_;
};

TEST_F(HistoryTest, InsertedRowsComeBackNewestFirstWithEveryField) {
  auto history = open();
  // Id 99 is ignored on insert; a duration of 0 and an empty field must come back unchanged.
  TranscriptionEntry zero{99, "no duration", 10, 0, "", "de"};
  // The largest uint64 duration must survive storage and return untruncated, as checked below.
  TranscriptionEntry huge{0, "max duration", 30, std::numeric_limits<std::uint64_t>::max(), "p", "en"};
  auto ids = insert_all(history, {zero, entry("middle", 20), huge});
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);

  auto all = history.get_all(10);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(texts(*all), (std::vector<std::string>{"max duration", "middle", "no duration"}));
  zero.id = ids[0];
  // Once its id is replaced by the one returned, the oldest row equals the entry as written, field
  // for field.
  EXPECT_EQ(all->back(), zero);
  EXPECT_EQ(all->front().duration_ms, std::numeric_limits<std::uint64_t>::max());

  EXPECT_EQ(texts(*history.get_all(2)), (std::vector<std::string>{"max duration", "middle"}));
  EXPECT_TRUE(history.get_all(0)->empty());
  // A limit beyond the signed 64-bit range still works and simply returns every row.
  EXPECT_EQ(history.get_all(std::numeric_limits<std::uint64_t>::max())->size(), 3u);
  EXPECT_EQ(history.get_by_id(ids[0]).value(), zero);
  // A missing id is a success that holds nullopt, not an error.
  EXPECT_EQ(history.get_by_id(ids[2] + 100).value(), std::nullopt);
}

TEST_F(HistoryTest, LimitKeepsTheNewestRowsAndIdsKeepGrowing) {
  auto history = open();
  auto ids = insert_all(history, {entry("1", 1), entry("2", 2), entry("3", 3), entry("4", 4)});
  // With four rows stored and a limit of 3, inserting a fifth trims the two oldest, leaving 5, 4
  // and 3.
  auto trimmed = history.insert_with_limit(entry("5", 5), 3);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(texts(*history.get_all(10)), (std::vector<std::string>{"5", "4", "3"}));

  auto next = history.insert_with_limit(entry("6", 6), 3);
  ASSERT_TRUE(next);
  // Ids are not reused after trimming: the next id is still higher than the last one handed out.
  EXPECT_GT(*next, *trimmed);
  EXPECT_EQ(texts(*history.get_all(10)), (std::vector<std::string>{"6", "5", "4"}));
}

TEST_F(HistoryTest, LimitZeroKeepsEveryRow) {
  auto history = open();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(history.insert_with_limit(entry("row", i), 0));
  EXPECT_EQ(history.get_all(100)->size(), 20u);
}

TEST_F(HistoryTest, SearchTreatsPercentAndUnderscoreAsWildcards) {
  auto history = open();
  // Timestamps 1 to 8 fix the order of results, newest first, in every expected list below.
  insert_all(history, {entry("50% off", 1), entry("500 items", 2), entry("a_c", 3), entry("abc", 4),
                       entry("Hello World", 5), entry("ÉCOLE", 6), entry("back\\slash", 7), entry("backslash", 8)});
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // "50%" also finds "500 items" and "a_c" also finds "abc", because % and _ act as wildcards.
  // "k\s" is matched literally, so a backslash escapes nothing. ASCII letters match in any case,
  // but "école" misses "ÉCOLE", so case folding stops at ASCII.
  const Case cases[] = {
      {"50%", {"500 items", "50% off"}},
      {"%", {"backslash", "back\\slash", "ÉCOLE", "Hello World", "abc", "a_c", "500 items", "50% off"}},
      {"a_c", {"abc", "a_c"}},
      {"k\\s", {"back\\slash"}},
      {"hello", {"Hello World"}},
      {"WORLD", {"Hello World"}},
      {"école", {}},
      {"ÉCOLE", {"ÉCOLE"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    auto found = history.search(c.query, 10);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(texts(*found), c.found) << "query " << c.query;
  }
  // An empty query matches every row, and the limit still applies: 2 gives the two newest rows and
  // 0 gives none.
  EXPECT_EQ(history.search("", 100)->size(), 8u);
  EXPECT_EQ(texts(*history.search("", 2)), (std::vector<std::string>{"backslash", "back\\slash"}));
  EXPECT_TRUE(history.search("", 0)->empty());
}

TEST_F(HistoryTest, ClearReturnsTheCountAndIdsContinueAfterIt) {
  auto history = open();
  auto cleared_empty = history.clear_all();
  ASSERT_TRUE(cleared_empty);
  // Clearing an empty table succeeds and reports 0 rows removed.
  EXPECT_EQ(*cleared_empty, 0u);
  auto ids = insert_all(history, {entry("a", 1), entry("b", 2), entry("c", 3)});
  EXPECT_EQ(history.clear_all().value(), 3u);
  EXPECT_TRUE(history.get_all(10)->empty());
  EXPECT_EQ(history.clear_all().value(), 0u);
  auto next = history.insert_with_limit(entry("d", 4), 0);
  ASSERT_TRUE(next);
  // Ids keep growing after a clear, so no id handed out before the clear returns.
  EXPECT_GT(*next, ids.back());
}

TEST_F(HistoryTest, DeleteRemovesOneRowAndAMissingIdIsNoError) {
  auto history = open();
  auto ids = insert_all(history, {entry("keep", 1), entry("drop", 2)});
  ASSERT_TRUE(history.delete_by_id(ids[1]));
  // Deleting an id that is already gone succeeds again.
  ASSERT_TRUE(history.delete_by_id(ids[1]));
  EXPECT_EQ(texts(*history.get_all(10)), (std::vector<std::string>{"keep"}));
}

TEST_F(HistoryTest, ReopeningKeepsRowsAndTheFileIsInWriteAheadLogMode) {
  {
    // The inner scope ends the first manager before the second open.
    auto history = open();
    insert_all(history, {entry("kept", 1)});
  }
  auto again = open();
  EXPECT_EQ(texts(*again.get_all(10)), (std::vector<std::string>{"kept"}));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // journal_mode is read on a fresh connection, so WAL mode must be stored in the file itself, not
  // just set on the manager's connection.
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(HistoryTest, OpenFailsForAMissingDirectoryOrAFileThatIsNoDatabase) {
  // Opening in a missing directory fails without creating that directory.
  EXPECT_FALSE(HistoryManager::open(dir_.path() / "missing" / "history.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));

  // A non-empty text file, unlike an empty one, is not taken as a new database; SQLite's own
  // message comes through unchanged.
  std::ofstream(path()) << "this is not a database, just some text that is long enough";
  auto history = HistoryManager::open(path());
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error(), "file is not a database");
}

TEST_F(HistoryTest, RowThatCannotBeReadFailsTheWholeList) {
  auto history = open();
  insert_all(history, {entry("good", 1)});
  // The planted row stores text in timestamp and is expected to take id 2, right after the one
  // good row.
  raw_exec("INSERT INTO transcriptions (text, timestamp) VALUES ('bad', 'not a number')");
  for (auto result : {history.get_all(10), history.search("", 10)}) {
    ASSERT_FALSE(result);
    // One unreadable row fails the whole list, and the error names the column by both index and
    // name.
    EXPECT_EQ(result.error(), "Invalid column type Text at index: 2, name: timestamp");
  }
  EXPECT_FALSE(history.get_by_id(2));
}

}  // namespace
}  // namespace quillmere
