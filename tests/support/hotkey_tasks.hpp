#pragma once
// The flow tasks that hotkey handlers started, counted by their first log line. With the
// microphone refused every start ends at once, so each task shows only as that line.

#include <chrono>
#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace quillmere::test {

struct HotkeyTasks {
  std::size_t toggles = 0;
  std::size_t ptt_starts = 0;
  std::size_t ptt_stops = 0;
  std::size_t cancels = 0;
};

// Waits for the tasks' lines, then a little longer to see that no more come.
inline void expect_hotkey_tasks(const HotkeyTasks& tasks) {
  using namespace std::chrono_literals;
  const struct {
    const char* line;
    std::size_t count;
  } expected[] = {
      {"info: toggle_recording: current state = Idle", tasks.toggles},
      {"info: ptt_start: current state = Idle", tasks.ptt_starts},
      {"info: ptt_stop: current state = Idle", tasks.ptt_stops},
      {"warning: cancel_recording: not recording, ignoring", tasks.cancels},
  };
  for (const auto& e : expected) EXPECT_TRUE(process_logs.wait_for(e.line, 5s, e.count)) << e.line;
  std::this_thread::sleep_for(150ms);
  for (const auto& e : expected) EXPECT_EQ(process_logs.count(e.line), e.count) << e.line;
}

}  // namespace quillmere::test
