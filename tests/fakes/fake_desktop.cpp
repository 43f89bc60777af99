/*
 * Answers the Desktop calls with values a test has set, logging each call's name and time under a
 * mutex before answering, so failed calls are logged too.
 */
#include "fakes/fake_desktop.hpp"

namespace quillmere {

std::expected<std::string, DesktopError> FakeDesktop::frontmost_app_name() {
  std::lock_guard lock(mutex_);
  record("frontmost");
  return frontmost_;
}

std::expected<void, DesktopError> FakeDesktop::activate_app(std::string_view app_name) {
  std::lock_guard lock(mutex_);
  record("activate " + std::string(app_name));
  return activation_;
}

std::expected<void, DesktopError> FakeDesktop::send_paste_keystroke() {
  std::lock_guard lock(mutex_);
  record("keystroke");
  // With nothing queued, the keystroke succeeds; queued answers are used once each, oldest first.
  if (keystrokes_.empty()) return {};
  auto answer = std::move(keystrokes_.front());
  keystrokes_.pop_front();
  return answer;
}

void FakeDesktop::set_frontmost(std::expected<std::string, DesktopError> answer) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(answer);
}

void FakeDesktop::set_activation(Answer answer) {
  std::lock_guard lock(mutex_);
  activation_ = std::move(answer);
}

void FakeDesktop::answer_keystroke(Answer answer) {
  std::lock_guard lock(mutex_);
  keystrokes_.push_back(std::move(answer));
}

std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeDesktop::Clock::time_point> FakeDesktop::call_times() const {
  std::lock_guard lock(mutex_);
  return call_times_;
}

// Every caller already holds mutex_. calls_ and call_times_ grow together, so the same index
// matches in both.
void FakeDesktop::record(std::string call) {
  calls_.push_back(std::move(call));
  call_times_.push_back(Clock::now());
}

}  // namespace quillmere
