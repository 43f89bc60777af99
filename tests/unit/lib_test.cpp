// Start-up against fakes: the setup hook on a first run and with onboarding done, launch at
// login brought in line with the setting, a leftover recording removed, the fatal failures, and
// the run events (a failed set-up fatal, every exit request refused, the stores saved when the loop
// ends).

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "audio/recorder.hpp"
#include "fakes/fake_app.hpp"
#include "lib/lib.hpp"
#include "platform/common/store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class SetupHookTest : public testing::Test {
 protected:
  std::expected<void, std::string> setup() { return lib::SetupHook{}(app.handle); }

  quillmere::test::TempDir data_dir;
  test::FakeApp app{data_dir.path()};
};

TEST_F(SetupHookTest, AFirstRunOpensOnboardingInFrontAndRegistersNoKey) {
  struct Case {
    const char* name;
    std::function<void(FakeStoreService&)> stored;
  };
  const Case cases[] = {
      {"no settings file", [](FakeStoreService&) {}},
      {"a store that cannot be opened", [](FakeStoreService& stores) { stores.open_error = "disk on fire"; }},
      {"stored settings of the wrong shape",
       [](FakeStoreService& stores) {
         stores.files["settings.json"] = {{"app_settings", {{"recording_mode", "shouting"}}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillmere::test::TempDir dir;
    test::FakeApp first{dir.path()};
    c.stored(*first.stores);
    test::LogCapture lines;

    ASSERT_TRUE(lib::SetupHook{}(first.handle));
    ASSERT_EQ(first.framework->created().size(), 1u);
    EXPECT_EQ(first.framework->created().front().label, "onboarding");
    EXPECT_EQ(first.framework->created().front().route, "index.html#onboarding");
    auto onboarding = first.framework->window("onboarding");
    ASSERT_TRUE(onboarding);
    EXPECT_EQ(std::ranges::count(onboarding->calls(), "set_focus"), 1);
    EXPECT_TRUE(first.shortcuts->calls().empty());
    EXPECT_EQ(first.state().get_settings(), AppSettings::defaults());
    // Only rejected settings are worth a warning: their copy is kept aside before the next save.
    for (const auto& line : lines.lines()) {
      EXPECT_FALSE(line.starts_with("error: ") ||
                   (line.starts_with("warning: ") && !line.starts_with("warning: settings.json: the stored settings "
                                                                       "were rejected")))
          << line;
    }
  }
}

TEST_F(SetupHookTest, TheTrayShowsTheStateOfTheMachine) {
  ASSERT_TRUE(setup());
  EXPECT_TRUE(app.tray->menu().has_value());
  EXPECT_EQ(app.state().get_recording_state(), RecordingState());
  const auto emitted = app.framework->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.front().event, "recording-state-changed");
  EXPECT_EQ(emitted.front().payload, "\"idle\"");
}

TEST_F(SetupHookTest, WithOnboardingDoneTheKeysAreRegisteredAndNoWindowOpens) {
  struct Case {
    const char* name;
    std::string hotkey;
    std::string ptt_hotkey;
    std::string refused;  // a key another application holds
    std::vector<std::string> registered;
    std::string error_prefix;  // of the one error line expected, if any
  };
  const Case cases[] = {
      {"record key only", "Ctrl+Alt+D", "", "", {"register Ctrl+Alt+D"}, ""},
      {"record and push-to-talk keys", "Ctrl+Alt+D", "F8", "", {"register Ctrl+Alt+D", "register F8"}, ""},
      {"an empty record key", "", "", "", {}, "error: Failed to register global hotkey '': "},
      {"a push-to-talk key that is taken",
       "Ctrl+Alt+D",
       "F8",
       "F8",
       {"register Ctrl+Alt+D", "register F8"},
       "error: Failed to register PTT hotkey 'F8': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillmere::test::TempDir dir;
    test::FakeApp done{dir.path()};
    AppSettings settings = AppSettings::defaults();
    settings.onboarding_completed = true;
    settings.hotkey = c.hotkey;
    settings.ptt_hotkey = c.ptt_hotkey;
    done.save_settings(settings);
    if (!c.refused.empty()) done.shortcuts->refuse(*parse_accelerator(c.refused), "taken by another application");
    test::LogCapture lines;

    ASSERT_TRUE(lib::SetupHook{}(done.handle));
    EXPECT_EQ(done.shortcuts->calls(), c.registered);
    EXPECT_TRUE(done.framework->created().empty());
    EXPECT_EQ(done.state().get_settings(), settings);
    std::vector<std::string> errors;
    std::ranges::copy_if(lines.lines(), std::back_inserter(errors),
                         [](const std::string& line) { return line.starts_with("error: "); });
    if (c.error_prefix.empty()) {
      EXPECT_EQ(errors, std::vector<std::string>());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors.front().starts_with(c.error_prefix)) << errors.front();
      EXPECT_GT(errors.front().size(), c.error_prefix.size()) << "the line carries no reason";
    }
  }
}

TEST_F(SetupHookTest, LaunchAtLoginFollowsTheSetting) {
  enum class Answer { on, off, error };
  struct Case {
    Answer answer;
    bool launch_at_login;
    int changes;  // enable or disable calls that went through
    bool enabled_after;
  };
  const Case cases[] = {
      {Answer::on, true, 0, true},   {Answer::off, false, 0, false}, {Answer::off, true, 1, true},
      {Answer::on, false, 1, false}, {Answer::error, true, 1, true}, {Answer::error, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << static_cast<int>(c.answer) << ", setting " << c.launch_at_login);
    quillmere::test::TempDir dir;
    test::FakeApp fresh{dir.path()};
    AppSettings settings = AppSettings::defaults();
    settings.launch_at_login = c.launch_at_login;
    fresh.save_settings(settings);
    if (c.answer == Answer::on) {
      ASSERT_TRUE(fresh.autostart->enable());
    }
    const int before = fresh.autostart->changes();
    if (c.answer == Answer::error) fresh.autostart->fail_queries_with("no session");
    test::LogCapture lines;

    ASSERT_TRUE(lib::SetupHook{}(fresh.handle));
    EXPECT_EQ(fresh.autostart->changes() - before, c.changes);
    EXPECT_EQ(fresh.autostart->enabled(), c.enabled_after);
    for (const auto& line : lines.lines()) EXPECT_FALSE(line.starts_with("error: ")) << line;
  }
}

TEST_F(SetupHookTest, ALeftoverRecordingIsDeleted) {
  const fs::path leftover = AudioRecorder::temp_path().value();
  std::ofstream(leftover) << "RIFF from a crash";
  ASSERT_TRUE(fs::exists(leftover));
  ASSERT_TRUE(setup());
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(SetupHookTest, ATrayThatCannotBeBuiltEndsStartUpThere) {
  app.tray->fail_build("no status notifier watcher");
  const fs::path leftover = AudioRecorder::temp_path().value();
  std::ofstream(leftover) << "RIFF";

  auto result = setup();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("no status notifier watcher"), std::string::npos) << result.error();
  EXPECT_TRUE(app.framework->created().empty());
  EXPECT_TRUE(fs::exists(leftover)) << "a step after the tray ran";
  fs::remove(leftover);
}

TEST_F(SetupHookTest, AnOnboardingWindowThatCannotBeBuiltEndsStartUp) {
  app.framework->set_create_error("no display");
  auto result = setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no display");
}

// Stores that throw at every open, as no store should.
class ThrowingStores final : public StoreService {
 public:
  std::expected<std::shared_ptr<Store>, std::string> store(std::string_view) override {
    throw std::runtime_error("disk on fire");
  }
  void save_all() override {}
};

TEST(RunEventHandler, ASetUpThatFailsOrThrowsEndsTheProcessWithItsText) {
  struct Case {
    std::function<void(test::FakeApp&)> breaks;
    const char* text;
  };
  const Case cases[] = {
      {[](test::FakeApp& app) { app.tray->fail_build("no status notifier watcher"); },
       "Failed to setup app: no status notifier watcher"},
      {[](test::FakeApp& app) { app.app->services.stores = std::make_shared<ThrowingStores>(); },
       "Failed to setup app: task failed: disk on fire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    quillmere::test::TempDir dir;
    test::FakeApp app{dir.path()};
    c.breaks(app);
    EXPECT_EXIT(
        {
          spdlog::set_default_logger(spdlog::stderr_color_st("fatal"));
          RunEvent ready(RunEventKind::ready, std::nullopt);
          lib::on_run_event(app.handle, ready);
        },
        testing::ExitedWithCode(101), c.text);
  }
}

TEST(RunEventHandler, RefusesEveryExitRequest) {
  quillmere::test::TempDir dir;
  test::FakeApp app{dir.path()};
  for (std::optional<int> code : {std::optional<int>(), std::optional<int>(0), std::optional<int>(3)}) {
    RunEvent request(RunEventKind::exit_requested, code);
    lib::RunEventHandler{}(app.handle, request);
    EXPECT_TRUE(request.exit_prevented()) << "exit code " << code.value_or(-1);
  }
}

TEST(RunEventHandler, TheEndOfTheLoopSavesEveryOpenedStore) {
  quillmere::test::TempDir dir;
  test::FakeApp app{dir.path()};
  auto settings = app.stores->store("settings.json");
  ASSERT_TRUE(settings);
  (*settings)->set("unsaved", 1);
  ASSERT_FALSE(app.stores->files.contains("settings.json"));

  RunEvent request(RunEventKind::exit_requested, 0);
  lib::on_run_event(app.handle, request);
  EXPECT_TRUE(request.exit_prevented());
  EXPECT_FALSE(app.stores->files.contains("settings.json")) << "a refused exit saved the stores";

  RunEvent ending(RunEventKind::exit, 0);
  lib::on_run_event(app.handle, ending);
  EXPECT_EQ(app.stores->files["settings.json"], (nlohmann::json{{"unsaved", 1}}));
}

}  // namespace
}  // namespace quillmere
