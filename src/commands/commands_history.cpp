/*
 * Page commands over the transcription history. Each one reads and checks its arguments first, so
 * a bad argument is reported before the database is touched. It then opens a fresh HistoryManager,
 * runs one operation, and turns the outcome into JSON or into error text prefixed with the
 * operation's name. The bodies sit in a table that history_commands hands out as a span over
 * static storage.
 */
#include <array>

#include "commands/commands.hpp"
#include "commands/commands_table.hpp"
#include "history/history.hpp"
#include "history/history_path.hpp"
#include "paste/paste.hpp"
#include "platform/framework.hpp"

namespace quillmere::commands {
namespace {

// The database errors carry the operation's prefix; an open failure always reads "DB error: ".
std::string prefixed(std::string_view prefix, const std::string& error) { return std::string(prefix) + error; }

std::expected<HistoryManager, std::string> open_history(const AppHandle& app) {
  auto history = HistoryManager::open(get_history_db_path(app));
  if (!history) return std::unexpected(prefixed("DB error: ", history.error()));
  return history;
}

// Built as a key-sorted object: "duration_ms", "id", "language", "provider_id", "text", "timestamp".
nlohmann::json entry_object(const TranscriptionEntry& entry) {
  return {{"duration_ms", entry.duration_ms}, {"id", entry.id},     {"language", entry.language},
          {"provider_id", entry.provider_id}, {"text", entry.text}, {"timestamp", entry.timestamp}};
}

// An empty result gives an empty JSON array, not null.
CommandResult entry_list(const std::expected<std::vector<TranscriptionEntry>, std::string>& entries,
                         std::string_view error_prefix) {
  if (!entries) return std::unexpected(prefixed(error_prefix, entries.error()));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : *entries) list.push_back(entry_object(entry));
  return list;
}

CommandResult get_history(const AppHandle& app, const CommandArgs& args) {
  auto limit = args.u64("limit");
  if (!limit) return std::unexpected(limit.error());
  auto history = open_history(app);
  if (!history) return std::unexpected(history.error());
  // The limit goes through unchanged; the history layer clamps values beyond the signed 64-bit
  // range so that they mean all rows.
  return entry_list(history->get_all(*limit), "Query error: ");
}

CommandResult search_history(const AppHandle& app, const CommandArgs& args) {
  auto query = args.string("query");
  if (!query) return std::unexpected(query.error());
  auto limit = args.u64("limit");
  if (!limit) return std::unexpected(limit.error());
  auto history = open_history(app);
  if (!history) return std::unexpected(history.error());
  return entry_list(history->search(*query, *limit), "Search error: ");
}

CommandResult delete_history_entry(const AppHandle& app, const CommandArgs& args) {
  auto id = args.i64("id");
  if (!id) return std::unexpected(id.error());
  auto history = open_history(app);
  if (!history) return std::unexpected(history.error());
  // Deleting an id that has no row still succeeds and answers null.
  auto deleted = history->delete_by_id(*id);
  if (!deleted) return std::unexpected(prefixed("Delete error: ", deleted.error()));
  return nullptr;
}

CommandResult clear_history(const AppHandle& app, const CommandArgs&) {
  auto history = open_history(app);
  if (!history) return std::unexpected(history.error());
  auto cleared = history->clear_all();
  if (!cleared) return std::unexpected(prefixed("Clear error: ", cleared.error()));
  return nullptr;
}

CommandResult copy_history_entry(const AppHandle& app, const CommandArgs& args) {
  auto id = args.i64("id");
  if (!id) return std::unexpected(id.error());
  auto history = open_history(app);
  if (!history) return std::unexpected(history.error());
  // Three outcomes are kept apart: a query error, a successful query with no row (the "not found"
  // text), and an entry whose text is handed to the clipboard.
  auto entry = history->get_by_id(*id);
  if (!entry) return std::unexpected(prefixed("Query error: ", entry.error()));
  if (!*entry) return std::unexpected("Entry " + std::to_string(*id) + " not found");
  return null_or_error(paste::set_clipboard(app, (*entry)->text));
}

// Each name is what the page sends. Each function pointer matches the SyncBody alternative, so
// these bodies run to their end on the thread that delivers the call.
constexpr std::array commands{
    Command{"get_history", get_history},
    Command{"search_history", search_history},
    Command{"delete_history_entry", delete_history_entry},
    Command{"clear_history", clear_history},
    Command{"copy_history_entry", copy_history_entry},
};

}  // namespace

std::span<const Command> history_commands() { return commands; }

}  // namespace quillmere::commands
