#pragma once
// The layout of a log line: UTC time with microseconds, the level in five characters, the
// message. On a terminal the time is dimmed and the level coloured.

#include <spdlog/formatter.h>

namespace quillmere::logging {

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool colour_;
};

}  // namespace quillmere::logging
