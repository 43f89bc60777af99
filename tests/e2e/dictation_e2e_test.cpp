// One dictation with the real pieces: PulseAudio's virtual microphone (scripts/test-env), the
// libpulse capture, the libcurl client and the backend service recognising with a grammar.
// Clipboard, tray, notifications and shortcuts are fakes.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "history/history.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse/pulse_audio_input.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "support/backend_fixture.hpp"
#include "support/desktop/pulse_env.hpp"
#include "support/flow_support.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {
namespace {

using Clock = std::chrono::steady_clock;

// The engine sends to the configured backend URL; the backend of this test listens on a free
// port (the configured one may be taken on a shared machine), so requests are routed there. The
// time of each request is kept, to tell the backend's share of a dictation from the engine's.
class RoutedHttp final : public Http {
 public:
  RoutedHttp(std::shared_ptr<Http> http, std::string from, std::string to)
      : http_(std::move(http)), from_(std::move(from)), to_(std::move(to)) {}

  HttpResult send(const HttpRequest& request, std::stop_token stop) override {
    auto routed_request = request;
    routed_request.url = routed(request.url);
    sent_at_ = Clock::now();
    auto result = http_->send(routed_request, std::move(stop));
    answered_at_ = Clock::now();
    return result;
  }

  void warm_up(const std::string& url) override { http_->warm_up(routed(url)); }

  Clock::time_point sent_at() const { return sent_at_; }
  Clock::time_point answered_at() const { return answered_at_; }

 private:
  std::string routed(const std::string& url) const {
    return url.starts_with(from_) ? to_ + url.substr(from_.size()) : url;
  }

  std::shared_ptr<Http> http_;
  std::string from_;
  std::string to_;
  std::atomic<Clock::time_point> sent_at_{};
  std::atomic<Clock::time_point> answered_at_{};
};

std::string engine_log() {
  std::string text;
  for (const auto& line : process_logs.lines()) text += line + "\n";
  return text;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Speech in a silence-padded WAV, the backend recognising from a grammar of three phrases, and an
// app of fakes with the real capture, system check and HTTPS client.
class DictationEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto problem = pulse_env_problem(); !problem.empty()) GTEST_FAIL() << problem;
    process_logs.clear();
    backend_.emplace(
        BackendOptions{.grammar = write_grammar(dir_.path(), {phrase_, "hello world", "good morning everyone"})});
    const auto spoken = dir_.path() / "spoken.wav";
    speak_to_wav(phrase_, spoken);
    run_ok("sox " + spoken.string() + " " + played_.string() + " pad 0.3 0.6");

    app_.app->services.audio = std::make_shared<PulseAudioInput>();
    app_.app->services.system = std::make_shared<LinuxSystem>();
    http_ = std::make_shared<RoutedHttp>(std::make_shared<CurlHttp>(CurlHttpOptions{.ca_file = backend_->ca_file()}),
                                         app_config().backend.url, backend_->base_url());
    app_.app->services.http = http_;
    auto settings = AppSettings::defaults();
    settings.history_enabled = true;
    app_.save_settings(settings);
  }

  void start() {
    ASSERT_TRUE(state_machine::start_recording_flow(app_.handle));
    ASSERT_TRUE(process_logs.wait_for("info: stream playing", 10s, ++streams_)) << "the capture did not start";
  }
  void play_speech() { run_ok("paplay " + played_.string()); }
  static void run_ok(const std::string& command) {
    const auto ran = test::run_shell(command);
    ASSERT_EQ(ran.exit_code, 0) << command << ": " << ran.output;
  }
  void stop_and_wait_for_the_text() {
    const auto before = texts().size();
    ASSERT_TRUE(state_machine::stop_recording_flow(app_.handle));
    ASSERT_TRUE(eventually([&] { return texts().size() > before; }, 30s)) << "no transcription; backend log:\n"
                                                                          << backend_->log() << "\nengine log:\n"
                                                                          << engine_log();
    text_seen_at_ = Clock::now();
    ASSERT_TRUE(shows(*app_.framework, idle_json));
  }

  std::vector<nlohmann::json> texts() const { return payloads(*app_.framework, "transcription-complete"); }

  quillmere::test::TempDir dir_;
  const std::string phrase_ = "open the door please";
  const std::filesystem::path played_ = dir_.path() / "played.wav";
  std::optional<BackendProcess> backend_;
  FakeApp app_{dir_.path()};
  std::shared_ptr<RoutedHttp> http_;
  std::size_t streams_ = 0;
  Clock::time_point text_seen_at_{};  // within the 5 ms of eventually()'s polling
};

TEST_F(DictationEndToEnd, SpokenWordsReachTheClipboardAndTheHistory) {
  start();
  play_speech();
  const auto stopped_at = Clock::now();
  stop_and_wait_for_the_text();
  const auto delivered_at = text_seen_at_;

  EXPECT_EQ(shown_states(*app_.framework), (std::vector{recording_json, transcribing_json, idle_json}));
  EXPECT_EQ(texts(), std::vector<nlohmann::json>{phrase_});
  EXPECT_EQ(app_.clipboard->content().text, phrase_);
  const auto levels = payloads(*app_.framework, "audio-level");
  EXPECT_GE(levels.size(), 10u);
  EXPECT_TRUE(std::ranges::any_of(levels, [](const nlohmann::json& l) { return l.get<double>() > 0.2; }));
  const auto rows = HistoryManager::open(dir_.path() / "history.db")->get_all(10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).text, phrase_);

  // What the engine adds to the backend's own work (TLS, upload, decoding, answer): the end of the
  // capture, resampling, WAV and energy check before the request; delivery after it.
  const auto total_ms = milliseconds(delivered_at - stopped_at);
  const auto before_ms = milliseconds(http_->sent_at() - stopped_at);
  const auto backend_ms = milliseconds(http_->answered_at() - http_->sent_at());
  RecordProperty("stop_to_transcription_complete_ms", std::to_string(total_ms));
  RecordProperty("backend_request_ms", std::to_string(backend_ms));
  std::printf(
      "stop -> transcription-complete %.1f ms: stop -> request %.1f ms, backend request %.1f ms, "
      "answer -> event %.1f ms (engine %.1f ms)\n",
      total_ms, before_ms, backend_ms, total_ms - before_ms - backend_ms, total_ms - backend_ms);
}

TEST_F(DictationEndToEnd, EachSourceFormatIsTranscribed) {
  const char* const specs[] = {"format=float32le rate=48000 channels=2", "format=s16le rate=44100 channels=1"};
  for (const char* spec : specs) {
    SCOPED_TRACE(spec);
    ScopedSource source("qm_dictation", spec);
    ASSERT_TRUE(source.loaded());
    start();
    play_speech();
    stop_and_wait_for_the_text();
    EXPECT_EQ(texts().back(), phrase_);
  }
  EXPECT_EQ(texts().size(), std::size(specs));
}

TEST_F(DictationEndToEnd, ASourceRemovedWhileRecordingIsLoggedAndTheSpeechBeforeIsTranscribed) {
  ScopedSource source("qm_vanishing", "format=float32le rate=48000 channels=1");
  ASSERT_TRUE(source.loaded());
  start();
  play_speech();
  source.unload();
  ASSERT_TRUE(eventually([] { return process_logs.count_starting("error: Audio stream error: ") == 1; }))
      << engine_log();
  stop_and_wait_for_the_text();
  EXPECT_EQ(app_.clipboard->content().text, phrase_);
}

}  // namespace
}  // namespace quillmere::test
