#pragma once
// A desktop that records every call and answers as told: no window in front, activation and
// keystrokes succeeding, until a test says otherwise.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quillmere {

class FakeDesktop final : public Desktop {
 public:
  using Answer = std::expected<void, DesktopError>;
  using Clock = std::chrono::steady_clock;

  std::expected<std::string, DesktopError> frontmost_app_name() override;
  std::expected<void, DesktopError> activate_app(std::string_view app_name) override;
  std::expected<void, DesktopError> send_paste_keystroke() override;

  // What frontmost_app_name answers from now on.
  void set_frontmost(std::expected<std::string, DesktopError> answer);
  // What activate_app answers from now on.
  void set_activation(Answer answer);
  // The next keystrokes answer these, in order; the ones after them succeed.
  void answer_keystroke(Answer answer);

  // Every call in order: "frontmost", "activate NAME" or "keystroke".
  std::vector<std::string> calls() const;
  // When each call came, in the same order.
  std::vector<Clock::time_point> call_times() const;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::expected<std::string, DesktopError> frontmost_ = std::string();
  Answer activation_;
  std::deque<Answer> keystrokes_;
  std::vector<std::string> calls_;
  std::vector<Clock::time_point> call_times_;
};

}  // namespace quillmere
