#include "logging/logging.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <spdlog/spdlog.h>

#include "logging/logging_format.hpp"
#include "logging/logging_sinks.hpp"
#include "util/private_files.hpp"

namespace quillmere::logging {

OnceCell<std::filesystem::path> LOG_DIR;

namespace {

constexpr const char* FILE_APPENDER_FAILED = "failed to create log file appender";
constexpr const char* ALREADY_INSTALLED = "failed to set global default subscriber";

std::atomic<bool> installed{false};

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    // The range of the second byte excludes overlong forms, surrogates and code points past
    // U+10FFFF.
    unsigned low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned b = byte(k);
      if (b < (k == 1 ? low : 0x80u) || b > (k == 1 ? high : 0xBFu)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::filesystem::path log_dir_for(const char* state_home, const char* home) {
  // The XDG rules ignore a relative XDG_STATE_HOME.
  const auto usable = [](const char* dir) { return dir != nullptr && *dir == '/' && is_valid_utf8(dir); };
  if (usable(state_home)) return std::filesystem::path(state_home) / "quillmere/logs";
  if (usable(home)) return std::filesystem::path(home) / ".local/state/quillmere/logs";
  return "logs";
}

std::expected<void, std::string> try_init(const std::function<void()>& install_bridge) {
  const auto directory = log_dir_for(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (auto made = make_private_dir(directory); !made) {
    return std::unexpected(std::string(FILE_APPENDER_FAILED) + ": " + directory.string() + ": " + made.error());
  }

  auto file = DailyFileSink::open({directory, "quillmere", "log", 3}, std::chrono::system_clock::now());
  if (!file) return std::unexpected(std::string(FILE_APPENDER_FAILED) + ": " + file.error());
  (*file)->set_formatter(std::make_unique<LineFormatter>(false));
  auto console = std::make_shared<StderrSink>();
  console->set_formatter(std::make_unique<LineFormatter>(true));

  auto logger = std::make_shared<spdlog::logger>("quillmere", spdlog::sinks_init_list{*file, console});
  logger->set_level(spdlog::level::info);
  if (installed.exchange(true)) return std::unexpected(std::string(ALREADY_INSTALLED));
  spdlog::set_default_logger(std::move(logger));
  spdlog::set_level(spdlog::level::info);
  if (install_bridge) install_bridge();

  LOG_DIR.set(directory);
  return {};
}

void init(const std::function<void()>& install_bridge) {
  if (auto ready = try_init(install_bridge); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace quillmere::logging
