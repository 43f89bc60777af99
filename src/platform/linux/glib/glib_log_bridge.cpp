/*
 * Forwards GLib's structured log records to spdlog. install_glib_log_bridge registers
 * write_to_logger as GLib's writer; it takes the record's MESSAGE field, and log_at chooses the
 * spdlog level from the GLib flags.
 */
#include "platform/linux/glib/glib_log_bridge.hpp"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace quillmere {

namespace {

// A negative length means the value is NUL-terminated; otherwise it is the byte count. A null
// value gives an empty view.
std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (!text) return {};
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

void log_at(GLogLevelFlags level, const std::string& line) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    spdlog::error("{}", line);
  } else if (level & G_LOG_LEVEL_WARNING) {
    spdlog::warn("{}", line);
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    spdlog::info("{}", line);
  }  // debug messages are below the logger's filter
}

// The message only: our lines carry no module or other target, the library's domain included.
GLogWriterOutput write_to_logger(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    // If several MESSAGE fields appear, the last one is used; with none, an empty line is passed
    // on.
    if (std::string_view(fields[i].key) == "MESSAGE") message = field_text(fields[i]);
  }
  log_at(level, std::string(message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_bridge() {
  static std::once_flag once;
  // std::call_once turns every call after the first, from any thread, into a no-op.
  std::call_once(once, [] { g_log_set_writer_func(write_to_logger, nullptr, nullptr); });
}

}  // namespace quillmere
