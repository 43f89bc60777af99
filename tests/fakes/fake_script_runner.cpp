/*
 * Each run records the script and its time, then answers with the front prepared result. With no
 * result prepared, it answers exit code 0 with empty output.
 */
#include "fakes/fake_script_runner.hpp"

namespace quillmere {

ScriptOutput FakeScriptRunner::exited(int code, std::string stdout_text, std::string stderr_text) {
  return ScriptOutput{code, std::move(stdout_text), std::move(stderr_text)};
}

ScriptOutput FakeScriptRunner::killed(std::string stderr_text) {
  // An absent exit code marks a killed process. Stdout stays empty.
  return ScriptOutput{std::nullopt, {}, std::move(stderr_text)};
}

std::expected<ScriptOutput, std::string> FakeScriptRunner::run(std::string_view script) {
  std::lock_guard lock(mutex_);
  scripts_.emplace_back(script);
  // Taken under the same lock, so run_times() lines up with scripts().
  run_times_.push_back(std::chrono::steady_clock::now());
  if (answers_.empty()) return exited(0);
  auto result = std::move(answers_.front());
  answers_.pop_front();
  return result;
}

void FakeScriptRunner::answer(Result result) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(result));
}

std::vector<std::string> FakeScriptRunner::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::chrono::steady_clock::time_point> FakeScriptRunner::run_times() const {
  std::lock_guard lock(mutex_);
  return run_times_;
}

}  // namespace quillmere
