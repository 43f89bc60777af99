// One dictation with the real pieces: PulseAudio's virtual microphone (scripts/test-env), the
// libpulse capture, the libcurl client and the backend service recognising with a grammar.
// Clipboard, tray, notifications and shortcuts are fakes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app_config.hpp"
#include "history.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse_audio_input.hpp"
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

// The engine sends to the configured backend URL; the backend of this test listens on a free
// port (the configured one may be taken on a shared machine), so requests are routed there. The
// time of each request is kept, to tell the backend's share of a dictation from the engine's.
class RoutedHttp final : public Http {
 public:
  RoutedHttp(std::shared_ptr<Http> http, std::string from, std::string to)
      : http_(std::move(http)), from_(std::move(from)), to_(std::move(to)) {}

  HttpResult send(const HttpRequest& request, std::stop_token stop) override {
    auto routed = request;
    if (routed.url.starts_with(from_)) routed.url = to_ + routed.url.substr(from_.size());
    const auto started = Clock::now();
    auto result = http_->send(routed, std::move(stop));
    request_time_ = Clock::now() - started;
    return result;
  }

  Clock::duration request_time() const { return request_time_; }

 private:
  std::shared_ptr<Http> http_;
  std::string from_;
  std::string to_;
  std::atomic<Clock::duration> request_time_{};
};

std::string engine_log() {
  std::string text;
  for (const auto& line : process_logs.lines()) text += line + "\n";
  return text;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(DictationEndToEnd, SpokenWordsReachTheClipboardAndTheHistory) {
  if (const auto problem = pulse_problem(); !problem.empty()) FAIL() << problem;
  quillmere::TempDir dir;
  const std::string phrase = "open the door please";
  BackendProcess backend({.grammar = write_grammar(dir.path(), {phrase, "hello world", "good morning everyone"})});
  const auto spoken = dir.path() / "spoken.wav";
  const auto played = dir.path() / "played.wav";
  speak_to_wav(phrase, spoken);
  run_checked({"sox", spoken.string(), played.string(), "pad", "0.3", "0.6"});

  FakeApp app(dir.path());
  app.app->services.audio = std::make_shared<PulseAudioInput>();
  app.app->services.system = std::make_shared<LinuxSystem>();
  auto http = std::make_shared<RoutedHttp>(std::make_shared<CurlHttp>(CurlHttpOptions{.ca_file = backend.ca_file()}),
                                          app_config().backend.url, backend.base_url());
  app.app->services.http = http;
  auto settings = AppSettings::defaults();
  settings.history_enabled = true;
  app.save_settings(settings);

  ASSERT_TRUE(state_machine::start_recording_flow(app.handle));
  ASSERT_TRUE(process_logs.wait_for("info: stream playing", 10s)) << "the capture did not start";
  run_checked({"paplay", played.string()});
  const auto stopped_at = Clock::now();
  ASSERT_TRUE(state_machine::stop_recording_flow(app.handle));

  ASSERT_TRUE(eventually([&] { return !payloads(*app.framework, "transcription-complete").empty(); }, 30s))
      << "no transcription; backend log:\n" << backend.log() << "\nengine log:\n" << engine_log();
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

  // What the engine adds to the backend's own work (TLS, upload, decoding, answer).
  const auto total_ms = milliseconds(delivered_at - stopped_at);
  const auto backend_ms = milliseconds(http->request_time());
  RecordProperty("stop_to_transcription_complete_ms", std::to_string(total_ms));
  RecordProperty("backend_request_ms", std::to_string(backend_ms));
  std::printf("stop -> transcription-complete %.1f ms, of which the backend request %.1f ms: engine %.1f ms\n",
              total_ms, backend_ms, total_ms - backend_ms);
}

}  // namespace
}  // namespace quillmere::test
