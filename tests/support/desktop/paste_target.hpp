#pragma once
// The GTK window of another process that the paste tests type into (paste_target.py).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/command.hpp"

namespace quillmere::test {

class PasteTarget {
 public:
  PasteTarget(const std::string& instance, const std::string& app_class)
      : process_({"/usr/bin/python3",
                  (std::filesystem::path(QUILLMERE_SOURCE_DIR) / "tests/support/desktop/paste_target.py").string(),
                  instance, app_class}) {}

  // Whether its window got the focus.
  bool wait_until_focused() {
    while (auto line = process_.read_line(std::chrono::seconds(10))) {
      if (line->starts_with("window:")) window_ = line->substr(7);
      if (*line == "ready") return true;
    }
    return false;
  }

  // The entry's text once it equals `expected`; otherwise the last text seen before a time-out.
  std::string wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    while (auto line = process_.read_line(timeout)) {
      if (!line->starts_with("text:")) continue;
      text_ = line->substr(5);
      if (text_ == expected) break;
    }
    return text_;
  }

  // The entry's first text that is not empty; none before a time-out.
  std::optional<std::string> wait_for_any_text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    while (auto line = process_.read_line(timeout)) {
      if (line->starts_with("text:") && line->size() > 5) return text_ = line->substr(5);
    }
    return std::nullopt;
  }

  // With QM_SCREENSHOT_DIR set, its window is saved there as `name`.png.
  void screenshot(const std::string& name) const {
    const char* dir = std::getenv("QM_SCREENSHOT_DIR");
    if (dir == nullptr || window_.empty()) return;
    run_command({"import", "-window", window_, (std::filesystem::path(dir) / (name + ".png")).string()},
                Stderr::discarded);
  }

 private:
  ChildProcess process_;
  std::string window_;
  std::string text_;
};

}  // namespace quillmere::test
