// From the record key pressed on the X server to the first block of audio the capture receives,
// in a fresh program built from the Linux platform as main() builds it (the indicator on): the
// first press after start, which also makes the indicator window, and the presses after it, each
// ended with the cancel key. Run inside scripts/test-env.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "app/state.hpp"
#include "commands/commands.hpp"
#include "desktop_bench.hpp"
#include "lib/lib.hpp"
#include "platform/app_context.hpp"
#include "platform/audio_input.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// When the first block of the latest stream came.
class FirstBlock {
 public:
  void arrived() {
    std::lock_guard lock(mutex_);
    if (!at_) at_ = Clock::now();
    came_.notify_all();
  }
  void expect() {
    std::lock_guard lock(mutex_);
    at_.reset();
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    came_.wait_for(lock, 10s, [&] { return at_.has_value(); });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable came_;
  std::optional<Clock::time_point> at_;
};

class TimedDevice final : public InputDevice {
 public:
  TimedDevice(std::unique_ptr<InputDevice> device, FirstBlock& first) : device_(std::move(device)), first_(first) {}
  std::expected<InputConfig, std::string> default_input_config() override { return device_->default_input_config(); }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              InputDataCallback on_data,
                                                                              StreamErrorCallback on_error) override {
    return device_->build_input_stream(
        config,
        [this, on_data = std::move(on_data)](const SampleBlock& block) {
          first_.arrived();
          on_data(block);
        },
        std::move(on_error));
  }

 private:
  std::unique_ptr<InputDevice> device_;
  FirstBlock& first_;
};

class TimedAudio final : public AudioInput {
 public:
  TimedAudio(std::shared_ptr<AudioInput> audio, FirstBlock& first) : audio_(std::move(audio)), first_(first) {}
  std::unique_ptr<InputDevice> default_input_device() override {
    auto device = audio_->default_input_device();
    return device ? std::make_unique<TimedDevice>(std::move(device), first_) : nullptr;
  }

 private:
  std::shared_ptr<AudioInput> audio_;
  FirstBlock& first_;
};

// Presses and releases the record key (Ctrl+Alt+D) or the cancel key (Escape). The key codes are
// looked up before the press is timed: the first lookup fetches the whole keyboard map.
class Keyboard {
 public:
  using Keys = std::vector<KeyCode>;
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  Keys codes(std::initializer_list<KeySym> keys) const {
    Keys codes;
    for (const KeySym key : keys) codes.push_back(XKeysymToKeycode(display_, key));
    return codes;
  }
  void tap(const Keys& keys) {
    for (const KeyCode key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XFlush(display_);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display_, *key, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

void setenv_path(const char* name, const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  ::setenv(name, path.c_str(), 1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PressToCapture(benchmark::State& state) {
  if (!bench::in_fresh_process()) {
    bench::run_in_fresh_process(state, "PressToCapture", {"first_press_ms", "later_press_ms", "later_press_max_ms"});
    return;
  }
  if (!std::getenv("DISPLAY") || std::getenv("QM_ENV_PULSE_ERROR")) {
    return state.SkipWithError("no X display or audio server: run inside scripts/test-env");
  }
  // A home of its own, with onboarding done and the record key set.
  static test::TempDir home;
  setenv_path("HOME", home.path());
  setenv_path("XDG_DATA_HOME", home.path() / "data");
  setenv_path("XDG_CONFIG_HOME", home.path() / "config");
  setenv_path("XDG_RUNTIME_DIR", home.path() / "run");
  const auto data = home.path() / "data" / app_context().identifier;
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json")
      << R"({"app_settings": {"onboarding_completed": true, "hotkey": "Ctrl+Alt+D", "show_recording_overlay": true}})";

  LinuxPlatform platform;
  auto services = platform.build_services(app_context());
  if (!services) return state.SkipWithError(services.error().c_str());
  static FirstBlock first;
  services->audio = std::make_shared<TimedAudio>(services->audio, first);
  // Left for the process's end: the tasks it started hold it.
  const AppHandle& app = *new AppHandle(std::make_shared<App>(App{std::make_shared<AppState>(), *services}));
  install_command_handler(app);

  Keyboard keyboard;
  if (!keyboard.open()) return state.SkipWithError("no X display");
  const auto record = *parse_accelerator("Ctrl+Alt+D");
  const auto record_keys = keyboard.codes({XK_Control_L, XK_Alt_L, XK_d});
  const auto cancel_keys = keyboard.codes({XK_Escape});
  std::vector<double> later;
  double first_ms = 0;
  for (auto _ : state) {
    std::jthread driver;
    app.framework().run([&](RunEvent& event) {
      if (event.kind() != RunEventKind::ready) return;
      lib::on_run_event(app, event);
      driver = std::jthread([&] {
        if (!test::eventually([&] { return app.shortcuts().is_registered(record); })) {
          state.SkipWithError("the record key was not registered");
        }
        // The first XTest key moves the core keyboard onto the XTest device, and the X server
        // tells its XKB clients (GTK among them) of the new keyboard before the key comes; a
        // user's keyboard was there all along. So a key no shortcut uses makes the move first.
        keyboard.tap(keyboard.codes({XK_Shift_L}));
        std::this_thread::sleep_for(1s);  // idle, as before a user's first press
        for (int press = 0; press < 6 && !state.error_occurred(); ++press) {
          first.expect();
          const auto pressed = Clock::now();
          keyboard.tap(record_keys);
          const auto captured = first.wait();
          if (!captured) {
            state.SkipWithError("no audio block came after the press");
            break;
          }
          (press == 0 ? first_ms : later.emplace_back()) = ms(*captured - pressed);
          test::eventually([&] { return app.shortcuts().is_registered(*parse_accelerator("Escape")); });
          keyboard.tap(cancel_keys);
          test::eventually([&] { return app.state().get_recording_state() == RecordingState::idle(); });
          std::this_thread::sleep_for(500ms);
        }
        app.framework().request_exit(0);
      });
    });
  }
  state.counters["first_press_ms"] = first_ms;
  double sum = 0, max = 0;
  for (const double value : later) sum += value, max = std::max(max, value);
  state.counters["later_press_ms"] = later.empty() ? 0 : sum / static_cast<double>(later.size());
  state.counters["later_press_max_ms"] = max;
  std::fflush(nullptr);
  // The application's threads still run; its services are not torn down.
}
BENCHMARK(PressToCapture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmere
