#pragma once
// Runs the real GTK framework on the test's thread while the test's steps run on a second
// thread, as the program's tasks do. The placeholder page reports back through a "report"
// command that the steps wait for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/asset_table.hpp"
#include "platform/linux/gtk/gtk_framework.hpp"
#include "platform/linux/gtk/web_views.hpp"
#include "support/eventually.hpp"

namespace quillmere::test {

using namespace std::chrono_literals;
using nlohmann::json;

// The output of a shell command, trimmed.
inline std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The X window that is active, and the one with the keyboard focus (0: none).
inline unsigned long active_window() { return std::stoul("0" + shell("xdotool getactivewindow 2>/dev/null")); }
inline unsigned long input_focus() { return std::stoul("0" + shell("xdotool getwindowfocus 2>/dev/null")); }

// "x y width height" of the window's inside, in screen coordinates.
inline std::string geometry(unsigned long id) {
  return shell("xwininfo -id " + std::to_string(id) +
               " | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width/ {w=$2} "
               "/Height/ {h=$2} END {print x, y, w, h}'");
}

// The commands the tests' pages call.
class PageCommands {
 public:
  struct Call {
    std::string name;
    json args;
    bool on_main_thread;
  };

  CommandHandler handler(Framework& framework) {
    return [this, &framework](std::string name, json args) -> CommandResult {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({name, args, framework.is_main_thread()});
      }
      changed_.notify_all();
      if (name == "echo" || name == "report") return args;
      if (name == "fail") return std::unexpected(args.at("message").get<std::string>());
      if (name == "later") {
        // Answered from another thread, as the long-running commands are.
        std::thread([reply = framework.defer_reply(), args] {
          std::this_thread::sleep_for(50ms);
          reply->send(args);
        }).detach();
        return nullptr;
      }
      return std::unexpected("unknown command " + name);
    };
  }

  // The first "report" whose arguments satisfy `match`, waiting up to `timeout`.
  std::optional<json> wait_report(const std::function<bool(const json&)>& match,
                                  std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& call : calls_) {
        if (call.name == "report" && match(call.args)) {
          found = call.args;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

class GtkLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* error = std::getenv("QM_ENV_X11_ERROR")) GTEST_FAIL() << "virtual desktop unavailable: " << error;
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no DISPLAY: run inside scripts/test-env";
    auto made = GtkFramework::create(placeholder_assets());
    ASSERT_TRUE(made) << made.error();
    framework_ = *made;
    framework_->set_command_handler(commands_.handler(*framework_));
  }

  void TearDown() override { framework_.reset(); }

  // Runs the main loop here while `steps` run on another thread; the loop ends after them.
  // `on_event` sees the run events until then.
  void run_steps(const std::function<void()>& steps, RunEventHandler on_event = {}) {
    std::atomic<bool> finished = false;
    std::jthread driver([&] {
      steps();
      finished = true;
      framework_->request_exit(0);
    });
    framework_->run([&](RunEvent& event) {
      if (!finished && on_event) on_event(event);
    });
  }

  static WindowBuilder window(const std::string& label) {
    WindowBuilder builder;
    builder.label = label;
    builder.route = "index.html#" + label;
    builder.title = "Quillmere " + label;
    builder.inner_size = {500, 400};
    return builder;
  }

  std::shared_ptr<PageWindow> open(const WindowBuilder& builder) {
    auto made = framework_->create_window(builder);
    EXPECT_TRUE(made) << made.error();
    return made ? std::dynamic_pointer_cast<PageWindow>(*made) : nullptr;
  }

  // Waits until the window's page has loaded with its bridge; returns what the page reported.
  std::optional<json> wait_page(PageWindow& window) {
    const std::string label = window.label();
    std::optional<json> ready;
    const auto reported = [&] {
      window.evaluate_script(
          "document.readyState === 'complete' && window.__QUILLMERE__ && window.__QUILLMERE__.invoke('report', "
          "{kind: 'ready', label: window.__QUILLMERE__.label, hash: location.hash, "
          "route: document.getElementById('route').textContent})");
      ready = commands_.wait_report(
          [&](const json& r) { return r.value("kind", "") == "ready" && r.value("label", "") == label; }, 300ms);
      return ready.has_value();
    };
    (void)eventually(reported, 20s, 0ms);  // each try waits for its report
    return ready;
  }

  static unsigned long xid(PageWindow& window) {
    auto id = window.x11_window_id();
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  std::shared_ptr<GtkFramework> framework_;
  PageCommands commands_;
};

}  // namespace quillmere::test
