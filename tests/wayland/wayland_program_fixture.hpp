#pragma once
// The built program in a Wayland test session: started with onboarding done, its commands
// launched as a key bound in the desktop runs them, its session line and its notice to bind one.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/desktop/program_fixture.hpp"

namespace quillmere::test {

// Settings for a dictation that pastes, without a history row.
inline constexpr const char* dictation_settings =
    R"({"onboarding_completed": true, "hotkey": "Ctrl+Alt+D", "auto_paste": true, "history_enabled": false})";

class WaylandProgramTest : public ProgramTest {
 protected:
  // Starts the program (through `prefix`) with these settings and waits for its tray.
  pid_t start_onboarded(std::vector<std::string> prefix = {},
                        const std::string& settings = R"({"onboarding_completed": true, "hotkey": "Ctrl+Alt+D"})") {
    std::filesystem::create_directories(data_dir());
    write_file(data_dir() / "settings.json", R"({"app_settings": )" + settings + "}");
    notes_before_ = peer_log("QM_NOTIFICATIONS_LOG").size();
    const pid_t pid = start(std::move(prefix));
    EXPECT_TRUE(tray_of(pid)) << "the tray never reached the panel; " << fate_of(pid);
    return pid;
  }

  // The exit code of `quillmere FLAG`.
  std::optional<int> launch(const std::string& flag) {
    return exit_within(start({}, program, {flag}), std::chrono::seconds(20));
  }

  // Whether the program's log says `text` within `timeout`.
  bool logs(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
  }

  // The log names the session of `desktop` and each of `chosen`.
  void expect_session(const std::string& desktop, std::initializer_list<const char*> chosen) {
    EXPECT_TRUE(logs("session: Wayland (" + desktop + ")"));
    for (const char* service : chosen) EXPECT_NE(log().find(service), std::string::npos) << service;
  }

  // The notifications since start_onboarded() that name the command to bind.
  std::size_t told_to_bind() const {
    std::size_t count = 0;
    const auto notes = peer_log("QM_NOTIFICATIONS_LOG");
    for (std::size_t i = notes_before_; i < notes.size(); ++i) {
      if (notes[i].value("body", "").find("bind a key to `quillmere --toggle`") != std::string::npos) ++count;
    }
    return count;
  }

 private:
  std::size_t notes_before_ = 0;
};

}  // namespace quillmere::test
