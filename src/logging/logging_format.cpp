#include "logging/logging_format.hpp"

#include <time.h>

#include <chrono>
#include <string_view>

#include <fmt/format.h>

namespace quillmere::logging {
namespace {

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

struct LevelStyle {
  std::string_view text;
  std::string_view colour;
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug: return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info: return {" INFO", "\x1b[32m"};
    case spdlog::level::warn: return {" WARN", "\x1b[33m"};
    default: return {"ERROR", "\x1b[31m"};
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

void append_time(spdlog::memory_buf_t& dest, spdlog::log_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  const auto seconds = floor<std::chrono::seconds>(since_epoch);
  const auto micros = since_epoch - seconds;
  const time_t whole = seconds.count();
  tm utc{};
  gmtime_r(&whole, &utc);
  fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros.count());
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const auto level = style_of(msg.level);
  if (colour_) append(dest, DIM);
  append_time(dest, msg.time);
  if (colour_) append(dest, RESET);
  append(dest, " ");
  if (colour_) append(dest, level.colour);
  append(dest, level.text);
  if (colour_) append(dest, RESET);
  append(dest, " ");
  dest.append(msg.payload.begin(), msg.payload.end());
  append(dest, "\n");
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(colour_); }

}  // namespace quillmere::logging
