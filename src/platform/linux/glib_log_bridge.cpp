/*
 * Forwards GLib's structured log records to spdlog. level_of maps the GLib flags to an spdlog
 * level, with no level for debug records. write_to_logger logs only the first MESSAGE field of
 * each record.
 */
#include "platform/linux/glib_log_bridge.hpp"

#include <glib.h>

#include <cstring>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

namespace quillmere {
namespace {

// Checked from most to least severe, so flags carrying several level bits map to the most severe.
std::optional<spdlog::level::level_enum> level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return spdlog::level::err;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return spdlog::level::warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return spdlog::level::info;
  return std::nullopt;
}

GLogWriterOutput write_to_logger(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                 gpointer) {
  auto level = level_of(flags);
  // Records without a level are still reported as handled, so GLib does not print them itself.
  if (!level) return G_LOG_WRITER_HANDLED;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    std::string_view message = fields[i].length < 0
                                   ? std::string_view(text)
                                   : std::string_view(text, static_cast<std::size_t>(fields[i].length));
    spdlog::log(*level, "{}", message);
    break;
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_bridge() { g_log_set_writer_func(write_to_logger, nullptr, nullptr); }

}  // namespace quillmere
