// Whole dictations through the flows, with a fake microphone, backend, clipboard and desktop.

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "audio/recorder.hpp"
#include "history/history.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "support/flow_support.hpp"

namespace quillmere::test {
namespace {

using state_machine::toggle_recording;

const std::string transcribe_url = app_config().backend.url + "/api/v1/asr/transcribe";
const std::string error_title = "Quillmere — Error";

FakeMicrophone i16_microphone(std::uint32_t rate, double tone_seconds, double total_seconds) {
  FakeMicrophone microphone;
  microphone.config = {rate, 1, SampleFormat::I16};
  microphone.samples = to_i16(tone_then_silence(rate, 1, tone_seconds, total_seconds));
  return microphone;
}

class FlowDictation : public EngineTest {
 protected:
  // Toggles on, and off once the microphone's clock (paced by the capture) reached `audio`.
  void dictate(std::chrono::milliseconds audio) {
    fake_->audio->hold_clock_at(audio);
    toggle_recording(fake_->handle);
    stop_when_held();
  }

  void stop_when_held() {
    const bool held = fake_->audio->wait_until_held(30s);
    stopped_at_ = std::chrono::steady_clock::now();
    if (held) toggle_recording(fake_->handle);
    fake_->audio->release_clock();
    ASSERT_TRUE(held) << "the capture did not get that far";
  }

  FakeApp& make_app_with(FakeMicrophone microphone, const AppSettings& settings = AppSettings::defaults()) {
    return make_app(paced(std::move(microphone)), settings);
  }

  // Just before the stop: whatever the stop leads to comes after it.
  std::chrono::steady_clock::time_point stopped_at_;

  std::vector<FakeNotifier::Posted> errors() const {
    std::vector<FakeNotifier::Posted> found;
    for (const auto& posted : fake_->notifier->posted()) {
      if (posted.title == error_title) found.push_back(posted);
    }
    return found;
  }
};

TEST_F(FlowDictation, ToggleRecordsTranscribesAndDeliversTheText) {
  auto settings = AppSettings::defaults();
  settings.history_enabled = true;
  auto& app = make_app_with(float_microphone(48000, 2, 2.0, 2.0), settings);
  app.http->push_response(200, R"({"text": " hello world \n", "language": "en"})");

  dictate(2000ms);
  ASSERT_TRUE(eventually([&] { return !payloads(*app.framework, "transcription-complete").empty(); }));
  ASSERT_TRUE(shows(*app.framework, idle_json));

  EXPECT_EQ(shown_states(*app.framework), (std::vector{recording_json, transcribing_json, idle_json}));
  EXPECT_EQ(payloads(*app.framework, "transcription-complete"), std::vector<nlohmann::json>{"hello world"});
  EXPECT_EQ(app.clipboard->content().text, "hello world");

  const auto levels = payloads(*app.framework, "audio-level");
  ASSERT_GE(levels.size(), 10u);
  EXPECT_EQ(levels.front(), 0.0);
  EXPECT_TRUE(std::ranges::all_of(
      levels, [](const nlohmann::json& l) { return l.get<double>() >= 0 && l.get<double>() <= 1; }));
  EXPECT_TRUE(std::ranges::any_of(levels, [](const nlohmann::json& l) { return l.get<double>() > 0.5; }));

  const auto requests = app.http->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, HttpMethod::post);
  EXPECT_EQ(request.url, transcribe_url);
  // The connection to the same URL was readied when the recording started.
  EXPECT_EQ(app.http->warmed_up(), std::vector<std::string>{transcribe_url});
  const auto device_id = app.stores->files["secrets.json"]["device_id"];
  EXPECT_EQ(request.headers, (HttpHeaders{{"X-Device-Id", device_id.get<std::string>()}}));
  const auto& form = std::get<HttpForm>(request.body);
  ASSERT_EQ(form.size(), 3u);
  const auto* audio = form_file(request, "audio_file");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->file_name, "audio.wav");
  EXPECT_EQ(audio->content_type, "audio/wav");
  EXPECT_EQ(audio->bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(form_text(request, "language"), "en");
  EXPECT_EQ(form_text(request, "strict_language"), "true");

  auto history = HistoryManager::open(dir_.path() / "history.db");
  ASSERT_TRUE(history) << history.error();
  const auto rows = history->get_all(10);
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->at(0).text, "hello world");
  EXPECT_EQ(rows->at(0).provider_id, "backend");
  EXPECT_EQ(rows->at(0).language, "en");

  EXPECT_EQ(app.sound->plays(), 1);
  EXPECT_TRUE(errors().empty());
  // The cancel key is live only while recording.
  const auto calls = app.shortcuts->calls();
  EXPECT_EQ(calls.front(), "register Escape");
  EXPECT_TRUE(app.shortcuts->registered().empty());
  EXPECT_FALSE(std::filesystem::exists(AudioRecorder::temp_path().value()));
}

TEST_F(FlowDictation, TheLogKeepsTheTextOnlyWhenTheHistoryDoes) {
  struct Case {
    bool history;
    const char* line;
  };
  // History off first: the lines logged stay in the capture.
  const Case cases[] = {{false, "info: transcription: 11 characters (history is off)"},
                        {true, "info: transcription: zwölf Äpfel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto settings = AppSettings::defaults();
    settings.history_enabled = c.history;
    auto& app = make_app_with(float_microphone(48000, 2, 2.0, 2.0), settings);
    app.http->push_response(200, R"({"text": "zwölf Äpfel", "language": "de"})");
    dictate(2000ms);
    ASSERT_TRUE(eventually([&] { return !payloads(*app.framework, "transcription-complete").empty(); }));
    EXPECT_TRUE(process_logs.has(c.line));
    EXPECT_EQ(process_logs.count_starting("info: transcription: zwölf"), c.history ? 1u : 0u);
  }
}

TEST_F(FlowDictation, SourceFormatsAreConvertedToSixteenKilohertzMono) {
  struct Case {
    const char* name;
    FakeMicrophone microphone;
  };
  const Case cases[] = {
      {"48 kHz stereo float", float_microphone(48000, 2, 1.0, 2.0)},
      {"44.1 kHz mono 16-bit", i16_microphone(44100, 1.0, 2.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& app = make_app_with(c.microphone);
    app.http->push_response(200, R"({"text": "tone"})");
    dictate(2000ms);
    ASSERT_TRUE(shows(*app.framework, idle_json));
    ASSERT_EQ(app.http->requests().size(), 1u);
    const auto samples = wav_samples(form_file(app.http->requests()[0], "audio_file")->bytes);
    // The two seconds captured (and the resampler's padding), the tone (RMS 0.5 / sqrt 2) first
    // and then silence.
    EXPECT_GE(static_cast<double>(samples.size()) / 16000, 2.0);
    EXPECT_LE(static_cast<double>(samples.size()) / 16000, 2.1);
    EXPECT_NEAR(rms_between(samples, 0.1, 0.9), 0.3535, 0.02);
    EXPECT_LT(rms_between(samples, 1.2, 1.9), 0.001);
    EXPECT_EQ(app.clipboard->content().text, "tone");
  }
}

TEST_F(FlowDictation, AutoSilenceEndsTheRecordingByItself) {
  auto settings = AppSettings::defaults();
  settings.recording_mode = RecordingMode::AutoSilence;
  settings.auto_silence_duration_ms = 500;
  auto& app = make_app_with(float_microphone(16000, 1, 1.5, 1.5), settings);
  app.http->push_response(200, R"({"text": "done"})");

  toggle_recording(app.handle);
  ASSERT_TRUE(shows(*app.framework, idle_json, 10s));
  EXPECT_EQ(shown_states(*app.framework), (std::vector{recording_json, transcribing_json, idle_json}));
  EXPECT_TRUE(process_logs.count_starting("info: auto-silence triggered after") == 1);
  EXPECT_EQ(app.clipboard->content().text, "done");
  // It ended after the tone and half a second of quiet, not at the length cap.
  EXPECT_TRUE(process_logs.has("info: auto-silence triggered after 2s"));
  const auto samples = wav_samples(form_file(app.http->requests().at(0), "audio_file")->bytes);
  EXPECT_GE(static_cast<double>(samples.size()) / 16000, 2.0);
  EXPECT_LE(static_cast<double>(samples.size()) / 16000, 2.02);
  EXPECT_TRUE(app.shortcuts->registered().empty());
}

TEST_F(FlowDictation, TheLengthCapOfTheSettingsEndsTheRecordingByItself) {
  auto settings = AppSettings::defaults();
  settings.max_recording_duration_secs = 2;
  auto& app = make_app_with(float_microphone(16000, 1, 30.0, 30.0), settings);
  app.http->push_response(200, R"({"text": "capped"})");
  toggle_recording(app.handle);
  ASSERT_TRUE(shows(*app.framework, idle_json, 10s));
  const auto samples = wav_samples(form_file(app.http->requests().at(0), "audio_file")->bytes);
  EXPECT_GE(static_cast<double>(samples.size()) / 16000, 2.0);
  EXPECT_LE(static_cast<double>(samples.size()) / 16000, 2.1);
}

// What the recording task does with a capture that fails: the error is logged, notified and shown,
// and three seconds later the state is Idle again.
TEST_F(FlowDictation, ACaptureOrWavFailureIsNotifiedAndTheStateComesBackToIdle) {
  struct Case {
    const char* name;
    std::function<void(FakeApp&)> setup;
    bool captures;  // the capture runs, and the test stops it
    std::string text;
  };
  const auto recording = AudioRecorder::temp_path().value();
  const Case cases[] = {
      {"input config", [](FakeApp& app) { app.audio->config_error = "busy"; }, false,
       "Network error: Failed to get input config: busy"},
      // A directory where the file goes: the writer makes only a fresh file, and the clean-up
      // removes only a file.
      {"wav", [&](FakeApp&) { std::filesystem::create_directory(recording); }, true,
       "Network error: Failed to write WAV: cannot create " + recording.string() + ": File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& app = make_app_with(float_microphone(16000, 1, 5.0, 5.0));
    c.setup(app);
    if (c.captures) {
      dictate(2000ms);
      if (HasFatalFailure()) return;
    } else {
      toggle_recording(app.handle);
    }
    ASSERT_TRUE(shows(*app.framework, nlohmann::json{{"error", c.text}}.dump()));
    EXPECT_EQ(errors(), (std::vector<FakeNotifier::Posted>{{error_title, c.text, ""}}));
    EXPECT_TRUE(process_logs.has("error: recording error: " + c.text));
    EXPECT_TRUE(app.http->requests().empty());
    ASSERT_TRUE(shows(*app.framework, idle_json, 6s));
    std::filesystem::remove(recording);
  }
}

// An Http that throws, as none should: the recording task ends abnormally.
class ThrowingHttp final : public Http {
 public:
  HttpResult send(const HttpRequest&, std::stop_token) override { throw std::runtime_error("socket on fire"); }
};

TEST_F(FlowDictation, ARecordingTaskThatThrowsStillEndsInErrorThenIdle) {
  auto& app = make_app_with(float_microphone(16000, 1, 2.0, 2.0));
  app.app->services.http = std::make_shared<ThrowingHttp>();
  dictate(2000ms);
  const std::string text = "Recording task failed: task failed: socket on fire";
  ASSERT_TRUE(shows(*app.framework, nlohmann::json{{"error", text}}.dump()));
  EXPECT_EQ(errors(), (std::vector<FakeNotifier::Posted>{{error_title, text, ""}}));
  ASSERT_TRUE(shows(*app.framework, idle_json, 6s));
}

TEST_F(FlowDictation, ACaptureShorterThanTheMinimumReturnsToIdleWithoutARequest) {
  auto& app = make_app_with(float_microphone(16000, 1, 5.0, 5.0));
  dictate(1000ms);
  ASSERT_TRUE(shows(*app.framework, idle_json));
  EXPECT_EQ(shown_states(*app.framework), (std::vector{recording_json, transcribing_json, idle_json}));
  EXPECT_TRUE(process_logs.has("warning: audio too short, ignoring"));
  EXPECT_TRUE(app.http->requests().empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(FlowDictation, SilenceIsAnErrorAndTheStateIsIdleThreeSecondsLater) {
  auto& app = make_app_with(float_microphone(16000, 1, 0.0, 0.0));
  dictate(2000ms);
  const std::string no_speech = "No speech detected. Try speaking louder or closer to the microphone.";
  const nlohmann::json error_json = nlohmann::json{{"error", no_speech}}.dump();
  ASSERT_TRUE(shows(*app.framework, error_json));
  EXPECT_EQ(errors(), (std::vector<FakeNotifier::Posted>{{error_title, no_speech, ""}}));
  EXPECT_TRUE(app.http->requests().empty());

  ASSERT_TRUE(shows(*app.framework, idle_json, 6s));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped_at_, 3s);
  EXPECT_EQ(process_logs.count("info: resetting to idle"), 1u);
}

// A session where no keystroke can be sent: the user is told to paste the text, which the
// clipboard keeps, and the dictation is not reported done.
TEST_F(FlowDictation, AnAutoPasteThatCannotTypeLeavesTheTextToPasteByHand) {
  auto settings = AppSettings::defaults();
  settings.auto_paste = true;
  auto& app = make_app_with(float_microphone(16000, 1, 2.0, 2.0), settings);
  app.clipboard->put({"what the user had", std::nullopt, std::nullopt});
  app.desktop->set_frontmost("Text Editor");
  app.desktop->answer_keystroke(std::unexpected(DesktopError{DesktopError::Kind::unavailable, "Needs XTest."}));
  app.http->push_response(200, R"({"text": "hello"})");
  dictate(2000ms);
  const std::string text = "Text copied to clipboard. Paste manually with Ctrl+V. Needs XTest.";
  ASSERT_TRUE(shows(*app.framework, nlohmann::json{{"error", text}}.dump()));
  EXPECT_EQ(errors(), (std::vector<FakeNotifier::Posted>{{error_title, text, ""}}));
  EXPECT_EQ(app.clipboard->content().text, "hello");
  EXPECT_TRUE(payloads(*app.framework, "transcription-complete").empty());
  ASSERT_TRUE(shows(*app.framework, idle_json, 6s));
  EXPECT_EQ(app.clipboard->content().text, "hello");
}

TEST_F(FlowDictation, UnreachableBackendIsReportedWithItsUrl) {
  auto& app = make_app_with(float_microphone(16000, 1, 2.0, 2.0));
  app.http->push_error(HttpErrorKind::connect, "Connection refused");
  dictate(2000ms);
  const auto text = "Cannot connect to backend at " + app_config().backend.url + ". Is it running?";
  ASSERT_TRUE(shows(*app.framework, nlohmann::json{{"error", text}}.dump()));
  EXPECT_EQ(errors(), (std::vector<FakeNotifier::Posted>{{error_title, text, ""}}));
  EXPECT_TRUE(process_logs.has("error: transcription failed: " + text));
  ASSERT_TRUE(shows(*app.framework, idle_json, 6s));
}

TEST_F(FlowDictation, CancelWhileRecordingDeletesTheFileAndSendsNothing) {
  auto& app = make_app_with(float_microphone(16000, 1, 5.0, 5.0));
  toggle_recording(app.handle);
  ASSERT_TRUE(app.audio->wait_for_frames(8000, 5s));
  // A file left by an earlier capture that was still ending.
  write_tone_wav(AudioRecorder::temp_path().value(), 1.0, 1.0);

  state_machine::cancel_recording(app.handle);
  EXPECT_FALSE(std::filesystem::exists(AudioRecorder::temp_path().value()));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::idle());
  EXPECT_EQ(shown_states(*app.framework), (std::vector{recording_json, idle_json}));
  EXPECT_TRUE(app.shortcuts->registered().empty());
  EXPECT_EQ(app.state().get_recording_source(), std::nullopt);

  // The capture ends through the stop flag and its result goes nowhere.
  ASSERT_TRUE(eventually([&] { return app.audio->counters().streams_playing == 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(app.http->requests().empty());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(shown_states(*app.framework).size(), 2u);
}

// Built with the state, it would load the web views while the capture's threads start.
TEST_F(FlowDictation, TheFirstIndicatorIsBuiltByTheCaptureJobWhileRecording) {
  auto& app = make_app_with(float_microphone(16000, 1, 5.0, 5.0));
  toggle_recording(app.handle);
  ASSERT_TRUE(app.audio->wait_for_frames(8000, 5s));
  EXPECT_TRUE(eventually([&] { return app.framework->window("indicator") != nullptr; }));
  EXPECT_EQ(app.framework->created().size(), 1u);
  state_machine::cancel_recording(app.handle);
  ASSERT_TRUE(eventually([&] { return app.audio->counters().streams_playing == 0; }));
}

TEST_F(FlowDictation, ALostSourceIsLoggedAndTheAudioBeforeTheLossIsTranscribed) {
  auto microphone = float_microphone(16000, 1, 3.0, 3.0);
  microphone.fail_after = 1000ms;
  auto& app = make_app_with(microphone);
  app.http->push_response(200, R"({"text": "before the loss"})");

  app.audio->hold_clock_at(2000ms);
  toggle_recording(app.handle);
  EXPECT_TRUE(process_logs.wait_for("error: Audio stream error: the input device was removed", 30s));
  stop_when_held();

  ASSERT_TRUE(shows(*app.framework, idle_json));
  EXPECT_EQ(app.clipboard->content().text, "before the loss");
  const auto samples = wav_samples(form_file(app.http->requests().at(0), "audio_file")->bytes);
  // Nothing arrives after the loss, though the capture went on for another second.
  EXPECT_EQ(samples.size(), 16000u);
  EXPECT_NEAR(rms_between(samples, 0.1, 0.9), 0.3535, 0.02);
}

}  // namespace
}  // namespace quillmere::test
