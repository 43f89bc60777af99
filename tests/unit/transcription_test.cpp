// The transcription pipeline's parts: the energy check, the backend request and answer, and the
// delivery of the text with the earlier clipboard saved and restored.

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "asr/backend_client.hpp"
#include "history/history.hpp"
#include "paste/paste.hpp"
#include "state_machine/state_machine_pipeline.hpp"
#include "support/flow_support.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray.hpp"

namespace quillmere::test {
namespace {

using asr::transcribe_via_backend;
using state_machine::check_audio_energy;
using state_machine::run_transcription_pipeline;

// Writes the samples as a 16 kHz WAV and returns the path as text for check_audio_energy. Every
// case reuses one path, so the old file is deleted first, and a failed write throws so a stale
// file is never measured.
std::string wav_of(const std::vector<std::int16_t>& samples, const std::filesystem::path& path) {
  std::filesystem::remove(path);  // the writer makes a fresh file only
  if (auto written = write_wav(samples, 16000, path); !written) throw std::runtime_error(written.error());
  return path.string();
}

// check_audio_energy returns the RMS, scaled by 32768, of the loudest run of 8000 samples (half a
// second at 16 kHz), so a short burst is not averaged away by the silence around it.
TEST(TranscriptionEnergy, LoudestWindowOfEightThousandSamples) {
  quillmere::test::TempDir dir;
  const auto path = dir.path() / "a.wav";
  // The first 8000 zeros fill one window, so the lone sample decides the result only when it is
  // measured in a window of its own.
  std::vector<std::int16_t> lone_last(8001, 0);
  lone_last.back() = 164;  // 164 / 32768 = 0.005, alone in its window
  std::vector<std::int16_t> speech_in_silence(16000 * 20, 0);
  // The burst starts at sample 112000 = 14 × 8000 and fills exactly one window with ±3000, whose
  // RMS is 3000/32768 ≈ 0.0916; averaged over all 20 s it would be only about 0.0145.
  for (std::size_t i = 16000 * 7; i < 16000 * 7 + 8000; ++i) speech_in_silence[i] = i % 2 ? 3000 : -3000;
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    float rms;
  };
  // -16384 squared equals 16384 squared, so 8000 equal samples give exactly 16384/32768 = 0.5.
  const Case cases[] = {
      {"header only", {}, 0.0f},
      {"exactly 8000 samples: one RMS over all", std::vector<std::int16_t>(8000, -16384), 0.5f},
      {"8001 samples: the lone last sample is its own window", lone_last, 164.0f / 32768.0f},
      {"half a second of speech in 20 s of silence", speech_in_silence, 3000.0f / 32768.0f},
  };
  // The tolerance is relative to the expected value, so the header-only case, expecting 0, must
  // match exactly.
  for (const auto& c : cases) {
    // Summed in single precision, so long windows drift in the last digits.
    EXPECT_NEAR(check_audio_energy(wav_of(c.samples, path)), c.rms, c.rms * 1e-4f) << c.name;
  }
  // A missing file counts as silence and yields 0, not an error.
  EXPECT_EQ(check_audio_energy(dir.path() / "missing.wav"), 0.0f);
  // A 44-byte header of zero bytes followed by one byte, half of a 16-bit sample.
  std::ofstream(dir.path() / "odd.wav", std::ios::binary) << std::string(44, '\0') << "\x01";
  EXPECT_EQ(check_audio_energy(dir.path() / "odd.wav"), 0.0f);  // a last odd byte is no sample
}

// Calls transcribe_via_backend directly against the fake HTTP client, with a tone WAV written to
// wav_ before each test.
class TranscriptionBackend : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    make_app();
    write_tone_wav(wav_, 1.0, 1.0);
  }
  // The defaults are those of the first form case: language en, strict on, no prompt. Each call is
  // answered with the reply pushed onto the fake HTTP client beforehand.
  std::expected<std::string, std::string> transcribe(std::string_view base_url = "https://asr.test",
                                                     std::string_view language = "en", bool strict = true,
                                                     std::string_view prompt = "") {
    return transcribe_via_backend(fake_->handle, wav_, base_url, language, strict, prompt);
  }

  // dir_ belongs to EngineTest, whose members are built before this initializer runs, so the path
  // is valid here.
  std::filesystem::path wav_ = dir_.path() / "speech.wav";
};

TEST_F(TranscriptionBackend, AnswersAndSendFailures) {
  struct Case {
    FakeHttp::Reply reply;
    std::expected<std::string, std::string> expected;
  };
  // Text is trimmed of whitespace, including U+3000 and newlines, and any 2xx status is accepted.
  // Text that is blank, not a string or absent, and a body that is not an object, all give the
  // same empty-transcription error. Other statuses, 302 included, report code, reason phrase and
  // body, with a placeholder phrase for 599. Timeouts get a fixed message naming 30 s, refusals
  // name the base URL, and other send failures pass their message through.
  const Case cases[] = {
      {HttpResponse{200, R"({"text": "\u3000 hello\n ", "segments": []})"}, "hello"},
      {HttpResponse{201, R"({"text": "created"})"}, "created"},
      {HttpResponse{200, R"({"text": "  \n"})"}, std::unexpected("Empty transcription from backend")},
      {HttpResponse{200, R"({"text": 5})"}, std::unexpected("Empty transcription from backend")},
      {HttpResponse{200, R"(["text"])"}, std::unexpected("Empty transcription from backend")},
      {HttpResponse{200, R"({})"}, std::unexpected("Empty transcription from backend")},
      {HttpResponse{500, ""}, std::unexpected("Backend error (HTTP 500 Internal Server Error): ")},
      {HttpResponse{404, "no route"}, std::unexpected("Backend error (HTTP 404 Not Found): no route")},
      {HttpResponse{599, "?"}, std::unexpected("Backend error (HTTP 599 <unknown status code>): ?")},
      {HttpResponse{302, ""}, std::unexpected("Backend error (HTTP 302 Found): ")},
      {HttpError{HttpErrorKind::timeout, "Operation timed out"}, std::unexpected("Backend request timed out (30s)")},
      {HttpError{HttpErrorKind::connect, "refused"},
       std::unexpected("Cannot connect to backend at https://asr.test. Is it running?")},
      {HttpError{HttpErrorKind::other, "SSL certificate problem"},
       std::unexpected("Backend request failed: SSL certificate problem")},
  };
  // One reply is queued per case, ahead of the single call that follows.
  for (const auto& c : cases) {
    fake_->http->push(c.reply);
    EXPECT_EQ(transcribe(), c.expected);
  }
  // The parser's own message follows the prefix, so only the start is compared.
  fake_->http->push_response(200, "not json");
  EXPECT_TRUE(transcribe().error().starts_with("Invalid JSON from backend: [json.exception.parse_error"));
}

TEST_F(TranscriptionBackend, TheFormFollowsTheSettings) {
  struct Case {
    std::string language;
    bool strict;
    std::string prompt;
    std::vector<std::string> fields;
  };
  // language is sent in every case, even when empty; strict_language appears only when strict is
  // set, and initial_prompt only when the prompt is non-empty.
  const Case cases[] = {
      {"en", true, "", {"audio_file", "language", "strict_language"}},
      {"", false, "", {"audio_file", "language"}},
      {"de", false, "Quillmere, pocketsphinx", {"audio_file", "language", "initial_prompt"}},
  };
  for (const auto& c : cases) {
    fake_->http->push_response(200, R"({"text": "ok"})");
    // The trailing slashes are dropped before /api/v1/asr/transcribe is appended, as the URL check
    // below shows.
    ASSERT_TRUE(transcribe("https://asr.test//", c.language, c.strict, c.prompt));
    const auto request = fake_->http->requests().back();
    EXPECT_EQ(request.url, "https://asr.test/api/v1/asr/transcribe");
    std::vector<std::string> fields;
    // The body is a multipart form. Each field is a variant, and std::visit reads the name common
    // to all its alternatives, in the order sent.
    for (const auto& field : std::get<HttpForm>(request.body)) {
      fields.push_back(std::visit([](const auto& f) { return f.name; }, field));
    }
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(form_text(request, "language"), c.language);
    EXPECT_EQ(form_text(request, "strict_language"), c.strict ? std::optional<std::string>("true") : std::nullopt);
    EXPECT_EQ(form_text(request, "initial_prompt"),
              c.prompt.empty() ? std::nullopt : std::optional<std::string>(c.prompt));
    EXPECT_EQ(form_file(request, "audio_file")->bytes.size(), std::filesystem::file_size(wav_));
  }
  // The refusal names the URL as configured, slashes and all.
  fake_->http->push_error(HttpErrorKind::connect, "refused");
  EXPECT_EQ(transcribe("https://asr.test//").error(),
            "Cannot connect to backend at https://asr.test//. Is it running?");
}

TEST_F(TranscriptionBackend, NoRequestWithoutTheFileOrADeviceId) {
  // The audio is read before anything else, so its failure comes first; the device id is resolved
  // next, and neither failure reaches the network.
  std::filesystem::remove(wav_);
  EXPECT_EQ(transcribe().error(), "Failed to read audio: No such file or directory");
  write_tone_wav(wav_, 1.0, 1.0);
  // Making the store fail to open is what makes device id resolution fail.
  fake_->stores->open_error = "the disk is gone";
  EXPECT_EQ(transcribe().error(), "Failed to resolve device id: the disk is gone");
  EXPECT_TRUE(fake_->http->requests().empty());
}

// run_transcription_pipeline from a Transcribing state, the way the recording task calls it.
class FlowDelivery : public EngineTest {
 protected:
  // Two toggles bring the state machine to Transcribing, the state the pipeline runs from. The
  // clipboard holds earlier text so that a restore can be seen, and the frontmost name carries a
  // newline that must be trimmed, as the expected "activate Text Editor" call shows.
  FakeApp& app_with(const AppSettings& settings) {
    auto& app = make_app({}, settings);
    app.state().state_machine->handle(StateMachineCommand::toggle());
    app.state().state_machine->handle(StateMachineCommand::toggle());
    app.clipboard->put({"what the user had", std::nullopt, std::nullopt});
    app.desktop->set_frontmost("Text Editor\n");
    app.http->push_response(200, R"({"text": "dictated"})");
    write_tone_wav(wav_, 1.0, 1.0);
    return app;
  }
  std::expected<void, std::string> run() { return run_transcription_pipeline(fake_->handle, fake_->state(), wav_); }
  std::vector<std::string> desktop_calls() const { return fake_->desktop->calls(); }

  std::filesystem::path wav_ = dir_.path() / "speech.wav";
};

// original_window makes the paste target the remembered application instead of whatever is
// frontmost.
AppSettings with_auto_paste(bool original_window = false) {
  auto settings = AppSettings::defaults();
  settings.auto_paste = true;
  settings.paste_to_original_window = original_window;
  return settings;
}

TEST_F(FlowDelivery, WithoutAutoPasteTheTextOnlyGoesToTheClipboard) {
  auto settings = AppSettings::defaults();
  settings.history_enabled = true;
  // A limit of one entry still stores the new dictation.
  settings.max_history_entries = 1;
  auto& app = app_with(settings);
  // A delivery without a paste leaves the session counter as it was.
  const auto session = CLIPBOARD_SESSION.load();
  ASSERT_TRUE(run());
  EXPECT_EQ(app.clipboard->content().text, "dictated");
  EXPECT_TRUE(desktop_calls().empty());
  EXPECT_EQ(CLIPBOARD_SESSION.load(), session);
  EXPECT_EQ(payloads(*app.framework, "transcription-complete"), std::vector<nlohmann::json>{"dictated"});
  EXPECT_EQ(shown_states(*app.framework), std::vector{idle_json});
  EXPECT_EQ(app.notifier->posted(), (std::vector<FakeNotifier::Posted>{{"Quillmere", "dictated", ""}}));
  EXPECT_EQ(app.sound->plays(), 1);
  const auto rows = HistoryManager::open(dir_.path() / "history.db")->get_all(5);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).duration_ms, 0u);
  // The entry carries a current clock reading, not zero.
  EXPECT_GT(rows->at(0).timestamp, 1700000000);
}

// The history window reloads as soon as it hears of a finished dictation.
TEST_F(FlowDelivery, TheNewEntryIsStoredBeforeTheHistoryWindowHearsOfIt) {
  auto settings = AppSettings::defaults();
  settings.history_enabled = true;
  auto& app = app_with(settings);
  std::optional<std::size_t> rows_when_told;
  // The listener runs when the event fires, so the row count it sees shows whether the insert
  // happened before the emit; a database that cannot be opened counts as zero rows.
  app.framework->on_emit([&](std::string_view event, const nlohmann::json&) {
    if (event != "transcription-complete") return;
    auto history = HistoryManager::open(dir_.path() / "history.db");
    rows_when_told = history ? history->get_all(5).value_or(std::vector<TranscriptionEntry>{}).size() : 0;
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(rows_when_told, std::optional<std::size_t>(1));
}

TEST_F(FlowDelivery, AutoPastePastesIntoTheFrontmostAppAndRestoresTheClipboard) {
  auto& app = app_with(with_auto_paste());
  const auto session = CLIPBOARD_SESSION.load();
  ASSERT_TRUE(run());
  // The second lookup finds the target frontmost: the keystroke need not wait for the switch.
  EXPECT_EQ(desktop_calls(), (std::vector<std::string>{"frontmost", "activate Text Editor", "frontmost", "keystroke"}));
  EXPECT_EQ(app.clipboard->content().text, "what the user had");
  // The paste advances the session counter. A later change to that counter is how another delivery
  // cancels this one's restore, as a test below shows.
  EXPECT_GT(CLIPBOARD_SESSION.load(), session);
  EXPECT_TRUE(process_logs.has("info: pasting to: Text Editor"));
}

// The open tray menu would hold the keyboard: it is taken away, and the paste waits 100 ms for
// the desktop to hand the focus back.
TEST_F(FlowDelivery, ThePasteComesAtLeast100MsAfterTheTrayMenuIsDismissed) {
  auto& app = app_with(with_auto_paste());
  ASSERT_TRUE(tray::setup_tray(app.handle));
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> asked;
  // The hook timestamps every query of whether the tray exists, under a mutex since the queries
  // can come from more than one thread.
  app.tray->on_exists([&] {
    std::lock_guard lock(mutex);
    asked.push_back(std::chrono::steady_clock::now());
  });
  const int menus_before = app.tray->menu_changes();
  ASSERT_TRUE(run());
  // The hook is cleared while mutex and asked still exist, so later tray queries cannot touch
  // them.
  app.tray->on_exists({});
  const auto ran = app.desktop->call_times();
  ASSERT_EQ(ran.size(), 4u);  // frontmost, activation, frontmost again, keystroke
  // The dismissal: the one tray call between the frontmost lookup and the activation.
  const auto dismissed = std::ranges::find_if(asked, [&](auto at) { return at > ran[0] && at < ran[1]; });
  ASSERT_NE(dismissed, asked.end()) << "the tray menu was not dismissed before the paste";
  // ran[1] is the activation, so this checks the 100 ms wait after the dismissal.
  EXPECT_GE(ran[1] - *dismissed, 100ms);
  EXPECT_GE(app.tray->menu_changes() - menus_before, 2);  // taken away, then the idle menu back
}

// A desktop that answers the frontmost lookup and then throws, as no desktop should.
class ThrowingAfterLookup final : public Desktop {
 public:
  std::expected<std::string, DesktopError> frontmost_app_name() override { return "Text Editor"; }
  std::expected<void, DesktopError> activate_app(std::string_view) override {
    throw std::runtime_error("xdotool vanished");
  }
  std::expected<void, DesktopError> send_paste_keystroke() override { throw std::runtime_error("xdotool vanished"); }
};

TEST_F(FlowDelivery, APasteStepThatThrowsIsThePasteTasksFailure) {
  auto& app = app_with(with_auto_paste());
  app.app->services.desktop = std::make_shared<ThrowingAfterLookup>();
  // The exception is caught and turned into an error, with each task layer adding its prefix. The
  // clipboard keeps the dictated text because no restore runs.
  EXPECT_EQ(run().error(), "paste task failed: task failed: xdotool vanished");
  EXPECT_EQ(app.clipboard->content().text, "dictated");
}

TEST_F(FlowDelivery, AClipboardChangedByTheUserAfterThePasteIsKept) {
  auto& app = app_with(with_auto_paste());
  // The delivery runs on its own thread so the test can act between the keystroke and the restore.
  auto delivery = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(eventually([&] { return desktop_calls().size() == 4; }));
  // The user's copy lands after the paste; the restore finds the clipboard changed and leaves it.
  app.clipboard->put({"copied by the user", std::nullopt, std::nullopt});
  ASSERT_TRUE(delivery.get());
  EXPECT_EQ(app.clipboard->content().text, "copied by the user");
  EXPECT_TRUE(process_logs.has("debug: clipboard changed since paste, skipping restore"));
}

TEST_F(FlowDelivery, ALaterDeliveryTakesTheClipboardOver) {
  auto& app = app_with(with_auto_paste());
  auto delivery = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(eventually([&] { return desktop_calls().size() == 4; }));
  // Advancing the counter is what a later delivery does. The pending restore then gives up
  // silently, without the changed-clipboard log line, and the dictated text stays.
  CLIPBOARD_SESSION.fetch_add(1);
  ASSERT_TRUE(delivery.get());
  EXPECT_EQ(app.clipboard->content().text, "dictated");
  EXPECT_FALSE(process_logs.has("debug: clipboard changed since paste, skipping restore"));
}

TEST_F(FlowDelivery, NoRememberedAppMeansNoPasteAndNoRestore) {
  // With paste_to_original_window and no remembered application there is nothing to activate, so
  // the text only goes to the clipboard and a notification says why.
  auto& app = app_with(with_auto_paste(true));
  ASSERT_TRUE(run());
  EXPECT_TRUE(desktop_calls().empty());
  EXPECT_EQ(app.clipboard->content().text, "dictated");
  const FakeNotifier::Posted told{
      "Quillmere", "Text copied to clipboard. Paste manually with Ctrl+V: no window to paste into was found.", ""};
  const auto posted = app.notifier->posted();
  EXPECT_NE(std::ranges::find(posted, told), posted.end());

  auto& remembered = app_with(with_auto_paste(true));
  // A remembered application is activated by its name instead of the frontmost one.
  remembered.state().set_active_app("Terminal");
  ASSERT_TRUE(run());
  // Until the keystroke the lookups of the frontmost application only wait for the switch.
  auto calls = desktop_calls();
  std::erase(calls, "frontmost");
  EXPECT_EQ(calls, (std::vector<std::string>{"activate Terminal", "keystroke"}));
}

// The paste that did not happen is no delivery: the text stays on the clipboard (no restore takes
// it away) and nothing reports it done.
TEST_F(FlowDelivery, APasteFailureEndsTheRunWithTheTextOnTheClipboard) {
  struct Case {
    std::vector<DesktopError> keystrokes;
    std::string error;
  };
  // A failed or refused keystroke is tried again and the second error is reported, while the
  // unavailable case has only one answer queued. The manual-paste message is used for unavailable
  // and refused, the bare "Paste failed" for failed.
  const Case cases[] = {
      {{{DesktopError::Kind::failed, "boom"}, {DesktopError::Kind::failed, "boom again"}}, "Paste failed: boom again"},
      {{{DesktopError::Kind::unavailable, "Needs XTest."}},
       "Text copied to clipboard. Paste manually with Ctrl+V. Needs XTest."},
      {{{DesktopError::Kind::refused, "No."}, {DesktopError::Kind::refused, "Not allowed."}},
       "Text copied to clipboard. Paste manually with Ctrl+V. Not allowed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto& app = app_with(with_auto_paste());
    for (const auto& keystroke : c.keystrokes) app.desktop->answer_keystroke(std::unexpected(keystroke));
    EXPECT_EQ(run().error(), c.error);
    EXPECT_EQ(app.clipboard->content().text, "dictated");
    EXPECT_TRUE(payloads(*app.framework, "transcription-complete").empty());
    EXPECT_TRUE(app.notifier->posted().empty());
    EXPECT_TRUE(shown_states(*app.framework).empty());
  }

  // Without auto paste, a failed clipboard write ends the run with its error.
  auto& refused = app_with(AppSettings::defaults());
  refused.clipboard->fail_writes("no owner");
  EXPECT_EQ(run().error(), "Failed to set clipboard: no owner");
}

TEST_F(FlowDelivery, NotificationAndHistoryFollowTheirSettings) {
  auto settings = AppSettings::defaults();
  // Turning off the notification also silences the completion sound, while the completion event is
  // still emitted.
  settings.completion_notification = false;
  settings.history_enabled = false;
  auto& app = app_with(settings);
  ASSERT_TRUE(run());
  EXPECT_TRUE(app.notifier->posted().empty());
  EXPECT_EQ(app.sound->plays(), 0);
  EXPECT_EQ(payloads(*app.framework, "transcription-complete").size(), 1u);
  // With history disabled, the database file is never created.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "history.db"));
}

TEST_F(FlowDelivery, AFailureBeforeTheRequestSendsNothing) {
  auto& app = app_with(AppSettings::defaults());
  // This file measures RMS 0, as the log line shows, so the pipeline stops before the request and
  // before any state is shown.
  write_tone_wav(wav_, 0.0, 2.0);
  EXPECT_EQ(run().error(), "No speech detected. Try speaking louder or closer to the microphone.");
  EXPECT_TRUE(process_logs.has("warning: audio too quiet (RMS=0.0000), skipping transcription"));
  EXPECT_TRUE(app.http->requests().empty());
  EXPECT_TRUE(shown_states(*app.framework).empty());
}

}  // namespace
}  // namespace quillmere::test
