// One dictation with the real pieces: PulseAudio's virtual microphone (scripts/test-env), the
// libpulse capture, the libcurl client and the backend service recognising with a grammar.
// Clipboard, tray, notifications and shortcuts are fakes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app_config.hpp"
#include "history.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "state_machine_backend.hpp"
#include "state_machine_flows.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/speech.hpp"
#include "unit/flow_support.hpp"

namespace quillmere::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string pulse_problem() {
  if (const char* error = std::getenv("QM_ENV_PULSE_ERROR")) return error;
  if (!std::getenv("QM_ENV_PULSE_SERVER")) return "no test audio server: run the tests inside scripts/test-env";
  return {};
}

// The engine sends to the configured backend URL, so the backend listens on its port.
int configured_backend_port() {
  const std::string url = app_config().backend.url;
  const std::string local = "https://localhost:";
  if (!url.starts_with(local)) return 0;
  return std::atoi(url.substr(local.size()).c_str());
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(DictationEndToEnd, SpokenWordsReachTheClipboardAndTheHistory) {
  if (const auto problem = pulse_problem(); !problem.empty()) FAIL() << problem;
  const int port = configured_backend_port();
  ASSERT_NE(port, 0) << "the backend URL " << app_config().backend.url << " is not https://localhost:PORT";

  quillmere::TempDir dir;
  const std::string phrase = "open the door please";
  BackendProcess backend({.grammar = write_grammar(dir.path(), {phrase, "hello world", "good morning everyone"}),
                          .port = port});
  const auto spoken = dir.path() / "spoken.wav";
  const auto played = dir.path() / "played.wav";
  speak_to_wav(phrase, spoken);
  run_checked({"sox", spoken.string(), played.string(), "pad", "0.3", "0.6"});

  FakeApp app(dir.path());
  app.app->services.audio = std::make_shared<PulseAudioInput>();
  app.app->services.system = std::make_shared<LinuxSystem>();
  app.app->services.http = std::make_shared<CurlHttp>(CurlHttpOptions{.ca_file = backend.ca_file()});
  auto settings = AppSettings::defaults();
  settings.history_enabled = true;
  app.save_settings(settings);

  ASSERT_TRUE(state_machine::start_recording_flow(app.handle));
  ASSERT_TRUE(process_logs.wait_for("info: stream playing", 10s)) << "the capture did not start";
  run_checked({"paplay", played.string()});
  const auto stopped_at = Clock::now();
  ASSERT_TRUE(state_machine::stop_recording_flow(app.handle));

  ASSERT_TRUE(eventually([&] { return !payloads(*app.framework, "transcription-complete").empty(); }, 30s))
      << "no transcription; backend log:\n" << backend.log();
  const auto delivered_at = Clock::now();
  ASSERT_TRUE(shows(*app.framework, idle_json));

  EXPECT_EQ(shown_states(*app.framework), (std::vector{recording_json, transcribing_json, idle_json}));
  EXPECT_EQ(payloads(*app.framework, "transcription-complete"), std::vector<nlohmann::json>{phrase});
  EXPECT_EQ(app.clipboard->content().text, phrase);
  const auto levels = payloads(*app.framework, "audio-level");
  EXPECT_GE(levels.size(), 10u);
  EXPECT_TRUE(std::ranges::any_of(levels, [](const nlohmann::json& l) { return l.get<double>() > 0.2; }));
  const auto rows = HistoryManager::open(dir.path() / "history.db")->get_all(10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).text, phrase);

  // What the engine adds to the backend's own work: the same speech sent straight to the backend.
  const auto direct_from = Clock::now();
  ASSERT_EQ(state_machine::transcribe_via_backend(app.handle, played, app_config().backend.url, "en", true, ""), phrase);
  const auto backend_ms = milliseconds(Clock::now() - direct_from);
  const auto engine_ms = milliseconds(delivered_at - stopped_at);
  RecordProperty("stop_to_transcription_complete_ms", std::to_string(engine_ms));
  RecordProperty("backend_request_ms", std::to_string(backend_ms));
  std::printf("stop -> transcription-complete %.0f ms, backend request alone %.0f ms, engine %.0f ms\n", engine_ms,
              backend_ms, engine_ms - backend_ms);
}

}  // namespace
}  // namespace quillmere::test
