/*
 * SQLite storage for transcriptions. HistoryManager::open creates or opens the database file,
 * applies the schema and connection settings, and owns the connection. Each query then prepares a
 * Statement, binds its parameters by position, steps it, and reads rows through read_entry, which
 * expects the six columns in the order the SELECT texts list them. An error at any step comes back
 * as SQLite's message text. Callers pass unsigned limits, which are clamped to the signed range
 * SQLite binds.
 */
#include "history/history.hpp"

#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

namespace quillmere {
namespace {

// The statements keep the layout they have always had; the database ignores it.
constexpr const char* SCHEMA = R"(
            PRAGMA journal_mode = WAL;
            PRAGMA synchronous = NORMAL;
            CREATE TABLE IF NOT EXISTS transcriptions (
                id          INTEGER PRIMARY KEY AUTOINCREMENT,
                text        TEXT    NOT NULL,
                timestamp   INTEGER NOT NULL,
                duration_ms INTEGER NOT NULL DEFAULT 0,
                provider_id TEXT    NOT NULL DEFAULT '',
                language    TEXT    NOT NULL DEFAULT 'en'
            );
            CREATE INDEX IF NOT EXISTS idx_timestamp ON transcriptions(timestamp DESC);
        )";

constexpr const char* INSERT =
    "INSERT INTO transcriptions (text, timestamp, duration_ms, provider_id, language)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";

// Keeps the ?1 newest rows by timestamp and deletes the rest; with ?1 = 100 and 101 rows, the
// oldest one goes.
constexpr const char* TRIM =
    "DELETE FROM transcriptions WHERE id NOT IN (\n"
    "                    SELECT id FROM transcriptions ORDER BY timestamp DESC LIMIT ?1\n"
    "                )";

// "%" and "_" typed by the user stay wildcards: searching "50%" finds "500 items" too.
constexpr const char* SEARCH =
    "SELECT id, text, timestamp, duration_ms, provider_id, language\n"
    "             FROM transcriptions WHERE text LIKE ?1 ORDER BY timestamp DESC LIMIT ?2";

constexpr const char* LIST =
    "SELECT id, text, timestamp, duration_ms, provider_id, language\n"
    "             FROM transcriptions ORDER BY timestamp DESC LIMIT ?1";

constexpr const char* BY_ID =
    "SELECT id, text, timestamp, duration_ms, provider_id, language\n"
    "             FROM transcriptions WHERE id = ?1";

constexpr const char* CLEAR = "DELETE FROM transcriptions";

constexpr const char* DELETE_ONE = "DELETE FROM transcriptions WHERE id = ?1";

// Milliseconds a statement waits on a lock held by another connection before failing as busy.
constexpr int BUSY_TIMEOUT_MS = 3000;

std::string error_of(sqlite3* db) { return sqlite3_errmsg(db); }

// A LIMIT beyond the signed range means "all rows", as the database's own -1 does.
std::int64_t limit_value(std::uint64_t limit) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A limit of 2^64-1 is bound as 9223372036854775807; any smaller limit is bound as it is.
  return static_cast<std::int64_t>(limit < max ? limit : max);
}

std::string like_pattern(std::string_view query) { return "%" + std::string(query) + "%"; }

// Owns one prepared statement and finalizes it when destroyed. Binds chain: the first failing bind
// clears ok_, later binds are skipped, and step reports the failure. Callers therefore check once,
// not after each bind.
class Statement {
 public:
  static std::expected<Statement, std::string> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(error_of(db));
    }
    return Statement(db, stmt);
  }

  // Texts are bound without a copy: the caller keeps them alive until the statement is done.
  Statement& bind(int index, std::int64_t value) {
    if (ok_) ok_ = sqlite3_bind_int64(stmt_.get(), index, value) == SQLITE_OK;
    return *this;
  }
  Statement& bind(int index, std::string_view text) {
    if (ok_) {
      // The size is passed explicitly, so the text needs no terminating zero.
      ok_ = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), nullptr, SQLITE_UTF8) == SQLITE_OK;
    }
    return *this;
  }

  // True while a row is there to read, false when done.
  std::expected<bool, std::string> step() {
    if (!ok_) return std::unexpected(error_of(db_));
    int result = sqlite3_step(stmt_.get());
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_));
  }

  // Runs a statement that returns no rows. A returned row would also count as success; only an
  // error fails.
  std::expected<void, std::string> run() {
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    return {};
  }

  std::expected<std::int64_t, std::string> integer(int column) const {
    if (auto typed = require(column, SQLITE_INTEGER); !typed) return std::unexpected(typed.error());
    return sqlite3_column_int64(stmt_.get(), column);
  }

  std::expected<std::string, std::string> text(int column) const {
    if (auto typed = require(column, SQLITE_TEXT); !typed) return std::unexpected(typed.error());
    // The byte count is read after the text pointer is fetched, and the string is built from that
    // size, so embedded zero bytes are kept.
    const auto* bytes = sqlite3_column_text(stmt_.get(), column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
    return std::string(reinterpret_cast<const char*>(bytes), size);
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  std::expected<void, std::string> require(int column, int type) const {
    int actual = sqlite3_column_type(stmt_.get(), column);
    if (actual == type) return {};
    // Indexed by SQLite's type codes 1 to 5; a NULL in a column reads as "Null" in the message.
    static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return std::unexpected(fmt::format("Invalid column type {} at index: {}, name: {}", names[actual], column,
                                       sqlite3_column_name(stmt_.get(), column)));
  }

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  bool ok_ = true;
};

std::expected<TranscriptionEntry, std::string> read_entry(const Statement& row) {
  auto id = row.integer(0);
  if (!id) return std::unexpected(id.error());
  auto text = row.text(1);
  if (!text) return std::unexpected(text.error());
  auto timestamp = row.integer(2);
  if (!timestamp) return std::unexpected(timestamp.error());
  auto duration_ms = row.integer(3);
  if (!duration_ms) return std::unexpected(duration_ms.error());
  auto provider_id = row.text(4);
  if (!provider_id) return std::unexpected(provider_id.error());
  auto language = row.text(5);
  if (!language) return std::unexpected(language.error());
  // duration_ms is stored signed and converted back to the unsigned field.
  return TranscriptionEntry{*id,
                            std::move(*text),
                            *timestamp,
                            static_cast<std::uint64_t>(*duration_ms),
                            std::move(*provider_id),
                            std::move(*language)};
}

std::expected<std::vector<TranscriptionEntry>, std::string> read_entries(Statement& statement) {
  std::vector<TranscriptionEntry> entries;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    // Ends at SQLITE_DONE; a query with no rows gives an empty vector.
    if (!*row) return entries;
    auto entry = read_entry(statement);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
}

}  // namespace

void HistoryManager::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::expected<HistoryManager, std::string> HistoryManager::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX puts the connection in SQLite's multi-thread mode, so two threads must not use it at
  // once; URI lets the path be given as a file: URI.
  int opened = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned before the result is checked, because SQLite can hand back a handle even
  // when opening fails, and that handle must still be closed.
  std::unique_ptr<sqlite3, Close> db(raw);
  if (opened != SQLITE_OK) {
    // With no handle at all, the message comes from the result code alone.
    return std::unexpected(db ? error_of(db.get()) : std::string(sqlite3_errstr(opened)));
  }
  if (sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS) != SQLITE_OK ||
      sqlite3_exec(db.get(), SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(error_of(db.get()));
  }
  // Each operation opens its own connection, so a checkpoint on every close, and a write-ahead
  // log made anew on every open, would put two disk flushes and two file creations on each
  // insert. The log stays instead and is folded in once it has grown (every 1000 pages).
  int keep = 1;
  sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return HistoryManager(std::move(db));
}

std::expected<std::int64_t, std::string> HistoryManager::insert_with_limit(const TranscriptionEntry& entry,
                                                                           std::uint32_t max_entries) {
  auto insert = Statement::prepare(db_.get(), INSERT);
  if (!insert) return std::unexpected(insert.error());
  insert->bind(1, entry.text)
      .bind(2, entry.timestamp)
      .bind(3, static_cast<std::int64_t>(entry.duration_ms))
      .bind(4, entry.provider_id)
      .bind(5, entry.language);
  if (auto inserted = insert->run(); !inserted) return std::unexpected(inserted.error());
  // The row id of this insert on this connection, taken before the trim statement runs.
  const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
  // Zero means no limit, so nothing is trimmed.
  if (max_entries == 0) return id;

  auto trim = Statement::prepare(db_.get(), TRIM);
  if (!trim) return std::unexpected(trim.error());
  // max_entries is 32-bit, so widening it to a signed 64-bit value cannot overflow.
  trim->bind(1, std::int64_t{max_entries});
  if (auto trimmed = trim->run(); !trimmed) return std::unexpected(trimmed.error());
  return id;
}

std::expected<std::vector<TranscriptionEntry>, std::string> HistoryManager::search(std::string_view query,
                                                                                   std::uint64_t limit) {
  auto statement = Statement::prepare(db_.get(), SEARCH);
  if (!statement) return std::unexpected(statement.error());
  // The pattern is a local that outlives read_entries. This matters because binding does not copy
  // it.
  const std::string pattern = like_pattern(query);
  statement->bind(1, pattern).bind(2, limit_value(limit));
  return read_entries(*statement);
}

std::expected<std::vector<TranscriptionEntry>, std::string> HistoryManager::get_all(std::uint64_t limit) {
  auto statement = Statement::prepare(db_.get(), LIST);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, limit_value(limit));
  return read_entries(*statement);
}

std::expected<std::optional<TranscriptionEntry>, std::string> HistoryManager::get_by_id(std::int64_t id) {
  auto statement = Statement::prepare(db_.get(), BY_ID);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, id);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // No matching row is a successful empty result, not an error.
  if (!*row) return std::nullopt;
  auto entry = read_entry(*statement);
  if (!entry) return std::unexpected(entry.error());
  return std::move(*entry);
}

std::expected<std::uint64_t, std::string> HistoryManager::clear_all() {
  auto statement = Statement::prepare(db_.get(), CLEAR);
  if (!statement) return std::unexpected(statement.error());
  if (auto cleared = statement->run(); !cleared) return std::unexpected(cleared.error());
  // The number of rows the delete removed, counted from this connection's last statement.
  return static_cast<std::uint64_t>(sqlite3_changes64(db_.get()));
}

std::expected<void, std::string> HistoryManager::delete_by_id(std::int64_t id) {
  auto statement = Statement::prepare(db_.get(), DELETE_ONE);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, id);
  // An id with no row deletes nothing and still succeeds.
  return statement->run();
}

}  // namespace quillmere
