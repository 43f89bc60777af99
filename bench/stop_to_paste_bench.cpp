// From the second press of the record key to the text in the window it was dictated into, in
// the built program as a user runs it: a recording of a real person (../shared/speech beside the
// source tree, or QUILLMERE_SPEECH_DIR) played into the virtual microphone, the real service
// with the Whisper base model, a GTK text entry of another process as the target. The wait is
// split by the program's and the service's own log lines: the capture's end with resampling and
// the WAV file, the request less the service's decoding, the decoding, and the delivery. Needs
// root (a namespace whose system store trusts the test CA); run inside scripts/test-env.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app_config.hpp"
#include "platform/app_context.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/program_home.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/trusting_namespace.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path build_dir = fs::read_symlink("/proc/self/exe").parent_path();

fs::path speech_dir() {
  if (const char* dir = getenv("QUILLMERE_SPEECH_DIR"); dir && *dir) return dir;
  return fs::path(QUILLMERE_SOURCE_DIR) / ".." / "shared" / "speech";
}

// Seconds since midnight UTC.
double seconds_of_day(std::chrono::system_clock::time_point at) {
  const auto since_epoch = std::chrono::duration<double>(at.time_since_epoch()).count();
  return since_epoch - 86400.0 * static_cast<double>(static_cast<long long>(since_epoch / 86400.0));
}

// When the first line of the program's log after `from` that holds `text` was written (its
// stamps are UTC, "2026-01-02T03:04:05.678901Z"), as seconds since midnight.
std::optional<double> logged_at(const std::string& log, std::size_t from, const std::string& text) {
  const auto at = log.find(text, from);
  if (at == std::string::npos) return std::nullopt;
  const auto line = log.rfind('\n', at);
  const auto start = line == std::string::npos ? 0 : line + 1;
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d\.\d+)Z)");
  std::smatch match;
  const std::string head = log.substr(start, 40);
  if (!std::regex_search(head, match, stamp)) return std::nullopt;
  return std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]);
}

struct Recognition {
  double audio_seconds;
  int parts;
  double decode_seconds;
};

// The service's latest transcription, as it logs it.
std::optional<Recognition> last_recognition(const std::string& log) {
  static const std::regex line(R"(recognised ([\d.]+) s of audio in (\d+) parts? in ([\d.]+) s)");
  std::optional<Recognition> last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    last = Recognition{std::stod((*it)[1]), std::stoi((*it)[2]), std::stod((*it)[3])};
  }
  return last;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Split {
  double total_ms = 0, capture_ms = 0, upload_ms = 0, decode_ms = 0, delivery_ms = 0;
};

void StopToPaste(benchmark::State& state) {
  const auto clip = speech_dir() / "en" / "whisper_jfk.wav";
  if (!fs::exists(clip)) return state.SkipWithError(("no recording at " + clip.string()).c_str());
  if (!getenv("DISPLAY") || getenv("QM_ENV_PULSE_ERROR")) {
    return state.SkipWithError("no X display or audio server: run inside scripts/test-env");
  }
  if (geteuid() != 0) return state.SkipWithError("needs root, for the namespace that trusts the test CA");
  const auto port = app_config().backend.url.starts_with("https://localhost:")
                        ? std::stoi(app_config().backend.url.substr(std::string("https://localhost:").size()))
                        : 0;
  if (port == 0) return state.SkipWithError("the configured backend is not on https://localhost:PORT");
  const auto model = test::whisper_model("base");
  if (!fs::exists(model)) return state.SkipWithError(("no Whisper model at " + model.string()).c_str());

  test::TempDir home;
  for (const char* dir : {"run", "tmp", "data", "config", "cache", "state"}) fs::create_directories(home.path() / dir);
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  const auto data = home.path() / "data" / app_context().identifier;
  fs::create_directories(data);
  std::ofstream(data / "settings.json")
      << R"({"app_settings": {"onboarding_completed": true, "hotkey": "Ctrl+Alt+D", "auto_paste": true}})";

  const auto& certificates = test::test_certificates();
  test::TrustingNamespace network(certificates.ca_file, home.path());
  const auto backend_log = home.path() / "backend.log";
  const pid_t backend =
      test::spawn(network.inside({(build_dir / "backend" / "quillmere-backend").string(), "--cert",
                                  certificates.cert_file.string(), "--key", certificates.key_file.string(), "--port",
                                  std::to_string(port), "--engine", "whisper", "--whisper-model", model.string()}),
                  {}, {.output_file = backend_log.string()});
  const auto said = [&] { return fs::exists(backend_log) ? test::read_file(backend_log) : std::string(); };
  if (!test::eventually([&] { return said().find("listening on port") != std::string::npos; }, 60s)) {
    test::stop(backend);
    return state.SkipWithError(("the backend did not start: " + said()).c_str());
  }

  const auto h = home.path();
  const pid_t program = test::spawn(network.inside({(build_dir / "quillmere").string()}), test::private_home_env(h),
                                    {.output_file = (h / "program.out").string()});
  const auto log = [&] { return test::program_log(h); };
  const auto press = [] { test::run_checked({"xdotool", "key", "--clearmodifiers", "ctrl+alt+d"}); };

  std::vector<Split> runs;
  std::string failure;
  for (auto _ : state) {
    for (int run = 0; run < 3 && failure.empty(); ++run) {
      test::PasteTarget target("qm-editor", "QmEditor");
      if (!target.wait_until_focused()) {
        failure = "the text window did not get the focus";
        break;
      }
      const auto from = log().size();
      const auto streams = count_of(log(), "stream playing");
      // The first press after start may come before the program has taken its key.
      bool started = false;
      for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        press();
        started = test::eventually([&] { return count_of(log(), "stream playing") > streams; }, 3s);
      }
      if (!started) {
        failure = "the record key did not start a capture";
        break;
      }
      test::run_checked({"paplay", clip.string()});
      const auto pressed = std::chrono::system_clock::now();
      press();
      const auto text = target.wait_for_any_text(60s);
      const auto pasted = std::chrono::system_clock::now();
      if (!text) {
        failure = "no text reached the window; program log:\n" + log().substr(from);
        break;
      }
      // The clipboard's restore and the return to idle come after the paste.
      test::eventually([&] { return log().find("transcription:", from) != std::string::npos; }, 5s);
      std::this_thread::sleep_for(1s);
      const auto text_log = log();
      const auto captured = logged_at(text_log, from, "audio captured");
      const auto answered = logged_at(text_log, from, "transcription:");
      const auto recognition = last_recognition(said());
      if (!captured || !answered || !recognition) {
        failure = "the log lines of the steps are missing:\n" + text_log.substr(from);
        break;
      }
      Split split;
      split.total_ms = std::chrono::duration<double, std::milli>(pasted - pressed).count();
      split.capture_ms = (*captured - seconds_of_day(pressed)) * 1000;
      split.decode_ms = recognition->decode_seconds * 1000;
      split.upload_ms = (*answered - *captured) * 1000 - split.decode_ms;
      split.delivery_ms = (seconds_of_day(pasted) - *answered) * 1000;
      std::printf(
          "run %d: %.0f ms = capture end %.0f + upload %.0f + decode %.0f (%.2f s of audio in %d parts) + delivery "
          "%.0f: \"%s\"\n",
          run, split.total_ms, split.capture_ms, split.upload_ms, split.decode_ms, recognition->audio_seconds,
          recognition->parts, split.delivery_ms, text->c_str());
      runs.push_back(split);
    }
  }
  test::stop(program);
  test::stop(backend);
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  // The median run by its total, and its parts.
  std::ranges::sort(runs, {}, &Split::total_ms);
  const auto& median = runs[runs.size() / 2];
  state.counters["stop_to_paste_ms"] = median.total_ms;
  state.counters["capture_end_ms"] = median.capture_ms;
  state.counters["upload_ms"] = median.upload_ms;
  state.counters["decode_ms"] = median.decode_ms;
  state.counters["delivery_ms"] = median.delivery_ms;
}
BENCHMARK(StopToPaste)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmere
