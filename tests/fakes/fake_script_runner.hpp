#pragma once
// A script runner that records every script and answers from a queue of prepared results; with
// the queue empty it answers a clean exit without output.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/script_runner.hpp"

namespace quillmere {

class FakeScriptRunner final : public ScriptRunner {
 public:
  using Result = std::expected<ScriptOutput, std::string>;

  static ScriptOutput exited(int code, std::string stdout_text = {}, std::string stderr_text = {});
  static ScriptOutput killed(std::string stderr_text = {});

  std::expected<ScriptOutput, std::string> run(std::string_view script) override;

  // The next runs answer these, in order.
  void answer(Result result);
  std::vector<std::string> scripts() const;
  // When each script ran, in the same order.
  std::vector<std::chrono::steady_clock::time_point> run_times() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Result> answers_;
  std::vector<std::string> scripts_;
  std::vector<std::chrono::steady_clock::time_point> run_times_;
};

}  // namespace quillmere
