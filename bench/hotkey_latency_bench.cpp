// From a key press sent to the X server to the shortcut handler: through XTest from another
// connection (the server and the shortcut thread alone), and through a whole xdotool run.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "support/child_process.hpp"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// Registers Ctrl+Shift+F10 and notes when each press and release reaches the handler.
class TimedShortcut {
 public:
  bool open() {
    if (std::getenv("QM_ENV_X11_ERROR") || !std::getenv("DISPLAY")) return false;
    auto opened = X11GlobalShortcuts::open();
    if (!opened) return false;
    shortcuts_ = std::move(*opened);
    return shortcuts_
        ->register_shortcut(*parse_accelerator("Ctrl+Shift+F10"),
                            [this](const Accelerator&, ShortcutState state) {
                              std::lock_guard lock(mutex_);
                              (state == ShortcutState::Pressed ? pressed_ : released_) = Clock::now();
                              ++events_;
                              changed_.notify_all();
                            })
        .has_value();
  }
  void expect(int events) { expected_ = events_ + events; }
  // When the last press came, once the expected events are in; none when they do not come.
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return events_ >= expected_; })) return std::nullopt;
    return pressed_;
  }

 private:
  std::unique_ptr<X11GlobalShortcuts> shortcuts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point pressed_;
  Clock::time_point released_;
  int events_ = 0;
  int expected_ = 0;
};

void BM_HotkeyPressToHandlerXTest(benchmark::State& state) {
  TimedShortcut shortcut;
  if (!shortcut.open()) return state.SkipWithError("no X display or Ctrl+Shift+F10 is taken");
  Display* sender = XOpenDisplay(nullptr);
  const KeyCode control = XKeysymToKeycode(sender, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(sender, XK_Shift_L);
  const KeyCode f10 = XKeysymToKeycode(sender, XK_F10);
  XTestFakeKeyEvent(sender, control, True, CurrentTime);
  XTestFakeKeyEvent(sender, shift, True, CurrentTime);
  XSync(sender, False);
  for (auto _ : state) {
    shortcut.expect(2);
    const auto sent = Clock::now();
    XTestFakeKeyEvent(sender, f10, True, CurrentTime);
    XFlush(sender);
    XTestFakeKeyEvent(sender, f10, False, CurrentTime);
    XFlush(sender);
    const auto handled = shortcut.wait();
    if (!handled) {
      state.SkipWithError("a press or release did not reach the handler");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*handled - sent).count());
  }
  XTestFakeKeyEvent(sender, shift, False, CurrentTime);
  XTestFakeKeyEvent(sender, control, False, CurrentTime);
  XSync(sender, False);
  XCloseDisplay(sender);
}
BENCHMARK(BM_HotkeyPressToHandlerXTest)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HotkeyPressToHandlerXdotool(benchmark::State& state) {
  TimedShortcut shortcut;
  if (!shortcut.open()) return state.SkipWithError("no X display or Ctrl+Shift+F10 is taken");
  for (auto _ : state) {
    shortcut.expect(2);
    const auto started = Clock::now();
    test::ChildProcess xdotool({"xdotool", "key", "ctrl+shift+F10"});
    const auto handled = shortcut.wait();
    xdotool.wait();
    if (!handled) {
      state.SkipWithError("a press or release did not reach the handler");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*handled - started).count());
  }
}
BENCHMARK(BM_HotkeyPressToHandlerXdotool)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmere
