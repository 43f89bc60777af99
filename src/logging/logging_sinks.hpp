#pragma once
// The two destinations of the log. Each line is formatted whole and then written with one
// write(), on the thread that logged it, so lines of different threads never mix.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace quillmere::logging {

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
};

// One file per UTC day, "{prefix}.YYYY-MM-DD.{suffix}", appended to. Before it opens the file of
// a new day it deletes the oldest files of its kind (by creation time), so that with the new one
// at most `max_files` remain.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Settings {
    std::filesystem::path directory;
    std::string prefix;
    std::string suffix;
    std::size_t max_files;
  };

  // Opens the file of the day of `now`; fails when it cannot be created.
  static std::expected<std::shared_ptr<DailyFileSink>, std::string> open(Settings settings,
                                                                         std::chrono::system_clock::time_point now);

  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;
  ~DailyFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  explicit DailyFileSink(Settings settings) : settings_(std::move(settings)) {}
  std::expected<void, std::string> open_day(std::chrono::sys_days day);
  void prune();

  Settings settings_;
  std::chrono::sys_days day_{};
  int fd_ = -1;
};

}  // namespace quillmere::logging
