#pragma once
// Catches what is logged through spdlog's default logger while it lives, debug lines included.
// Tests whose tasks may still log after they end use `process_logs`, the one capture made before
// main runs (so no thread can be logging while the default logger changes) and never replaced.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quillmere::test {

class LogCapture {
 public:
  LogCapture()
      : sink_(std::make_shared<Sink>()),
        logger_(std::make_shared<spdlog::logger>("capture", sink_)),
        previous_(spdlog::default_logger()) {
    logger_->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger_);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line as "level: message", e.g. "info: notification: Quillmere".
  std::vector<std::string> lines() const { return sink_->lines(); }
  bool has(const std::string& line) const { return count(line) > 0; }
  std::size_t count(std::string_view line) const { return sink_->count(line, false); }
  // Lines that start with `prefix` ("info: auto-silence triggered after").
  std::size_t count_starting(std::string_view prefix) const { return sink_->count(prefix, true); }
  // Waits until `line` has been logged `times` times; false on time-out.
  bool wait_for(std::string_view line, std::chrono::milliseconds timeout, std::size_t times = 1) const {
    return sink_->wait_for(line, timeout, times);
  }
  // Forgets the lines so far.
  void clear() { sink_->clear(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    std::size_t count(std::string_view text, bool prefix) {
      std::lock_guard lock(mutex_);
      return count_locked(text, prefix);
    }
    bool wait_for(std::string_view line, std::chrono::milliseconds timeout, std::size_t times) {
      std::unique_lock lock(mutex_);
      return logged_.wait_for(lock, timeout, [&] { return count_locked(line, false) >= times; });
    }
    void clear() {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + ": " +
                       std::string(msg.payload.data(), msg.payload.size()));
      logged_.notify_all();
    }
    void flush_() override {}

   private:
    // Called with base_sink's mutex held.
    std::size_t count_locked(std::string_view text, bool prefix) const {
      return static_cast<std::size_t>(std::ranges::count_if(
          lines_, [&](const std::string& line) { return prefix ? line.starts_with(text) : line == text; }));
    }

    std::condition_variable_any logged_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_;
  // Held here too, so that `process_logs` outlives spdlog's registry: a capture still ending on
  // the blocking pool may log after main has returned.
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

inline LogCapture& process_logs = *new LogCapture();

}  // namespace quillmere::test
