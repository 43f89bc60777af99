#pragma once
// The GTK window of another process that the paste tests type into (paste_target.py).

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.hpp"

namespace quillmere::testing {

class PasteTarget {
 public:
  PasteTarget(const std::string& instance, const std::string& app_class)
      : process_({"/usr/bin/python3", (std::filesystem::path(__FILE__).parent_path() / "paste_target.py").string(),
                  instance, app_class}) {}

  // Whether its window got the focus.
  bool wait_until_focused() {
    while (auto line = process_.read_line(std::chrono::seconds(10)))
      if (*line == "ready") return true;
    return false;
  }

  // The entry's text once it equals `expected`; otherwise the last text seen before a time-out.
  std::string wait_for_text(const std::string& expected) {
    std::string text;
    while (auto line = process_.read_line(std::chrono::seconds(5))) {
      if (!line->starts_with("text:")) continue;
      text = line->substr(5);
      if (text == expected) break;
    }
    return text;
  }

 private:
  ChildProcess process_;
};

}  // namespace quillmere::testing
