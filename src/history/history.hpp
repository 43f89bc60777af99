#pragma once
// The local history of transcriptions in SQLite. A HistoryManager holds one connection and lives
// for one operation: open it, use it, drop it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quillmere {

struct TranscriptionEntry {
  std::int64_t id = 0;  // given by the database; ignored on insert
  std::string text;
  std::int64_t timestamp = 0;  // Unix seconds
  std::uint64_t duration_ms = 0;
  std::string provider_id;
  std::string language;

  bool operator==(const TranscriptionEntry&) const = default;
};

class HistoryManager {
 public:
  // Opens (creating when missing) the database at `path` and makes sure the schema exists. The
  // parent directory must exist.
  static std::expected<HistoryManager, std::string> open(const std::filesystem::path& path);

  // Stores `entry` and, unless `max_entries` is 0, deletes all but the `max_entries` newest rows.
  std::expected<std::int64_t, std::string> insert_with_limit(const TranscriptionEntry& entry,
                                                             std::uint32_t max_entries);
  // Entries whose text contains `query` (letters compared without ASCII case), newest first.
  std::expected<std::vector<TranscriptionEntry>, std::string> search(std::string_view query, std::uint64_t limit);
  std::expected<std::vector<TranscriptionEntry>, std::string> get_all(std::uint64_t limit);
  std::expected<std::optional<TranscriptionEntry>, std::string> get_by_id(std::int64_t id);
  // The number of rows deleted.
  std::expected<std::uint64_t, std::string> clear_all();
  // An id that matches no row is not an error.
  std::expected<void, std::string> delete_by_id(std::int64_t id);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit HistoryManager(std::unique_ptr<sqlite3, Close> db) : db_(std::move(db)) {}

  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace quillmere
