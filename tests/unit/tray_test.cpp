/*
 * Tests the tray: the menu built from the recording state and a pending update, the still icons,
 * setup, and update_tray_state, which sets tooltip, template flag, icon and menu and emits the
 * state to the page. Further tests cover the recording overlay, the recording animation and its
 * race with Idle, the menu items' handlers, quit and the manual update check. TrayTest sets the
 * tray up on a fake application and returns it to Idle afterwards; tests that need no tray or a
 * fresh one build their own FakeApp.
 */
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "fakes/fake_app.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "tray/tray.hpp"
#include "tray/tray_animation.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_icon_images.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_update_check.hpp"
#include "windows/windows.hpp"

namespace quillmere::tray {
namespace {

using Kind = RecordingState::Kind;

using test::eventually;

class TrayTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setup_tray(app())); }
  // An animation still running would outlive the test.
  void TearDown() override { desktop.state().set_recording_state(RecordingState::idle()); }

  const AppHandle& app() const { return desktop.handle; }
  // Sets the state in the application as well as in the tray. The animation reads the
  // application's state, so only this keeps it running.
  void show(const RecordingState& state) {
    desktop.state().set_recording_state(state);
    update_tray_state(app(), state);
  }
  // Saves through ConfigManager, the store the overlay check reads.
  void set_overlay_setting(bool shown) {
    AppSettings settings = AppSettings::defaults();
    settings.show_recording_overlay = shown;
    ASSERT_TRUE(ConfigManager::save(app(), settings));
  }

  test::FakeApp desktop{test::process_temp_dir};
};

TEST(TrayMenu, ItemsFollowTheStateTable) {
  const TrayMenuItem separator = TrayMenuItem::separator();
  // Builds the shared layout: status and toggle, Cancel only when asked, then the update item,
  // History, Settings and Quit between separators.
  auto menu = [&](TrayMenuItem status, TrayMenuItem toggle, bool cancel, TrayMenuItem update) {
    TrayMenu items{std::move(status), std::move(toggle)};
    if (cancel) items.push_back({"cancel", "Cancel Recording", true});
    items.insert(items.end(), {separator,
                               std::move(update),
                               separator,
                               {"history", "History", true},
                               {"settings", "Settings", true},
                               separator,
                               {"quit", "Quit", true}});
    return items;
  };
  const TrayMenuItem check{"check_update", "Check for Updates", true};
  struct Case {
    RecordingState state;
    std::optional<std::string> pending;
    TrayMenu items;
  };
  // Cancel appears only in Recording, and Transcribing disables the toggle. An error offers Start
  // Recording, and a pending version replaces Check for Updates with an install item naming it.
  const Case cases[] = {
      {RecordingState::idle(), {}, menu({"status", "Ready", false}, {"toggle", "Start Recording", true}, false, check)},
      {RecordingState::recording(),
       {},
       menu({"status", "🔴 Recording...", false}, {"toggle", "Stop Recording", true}, true, check)},
      {RecordingState::transcribing(),
       {},
       menu({"status", "⏳ Transcribing...", false}, {"toggle", "Please wait...", false}, false, check)},
      {RecordingState::error("boom"),
       {},
       menu({"status", "⚠️ Error", false}, {"toggle", "Start Recording", true}, false, check)},
      {RecordingState::idle(), "2.0.1",
       menu({"status", "Ready", false}, {"toggle", "Start Recording", true}, false,
            {"install_update", "Update to v2.0.1", true})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.state));
    EXPECT_EQ(build_tray_menu(c.state, c.pending), c.items);
  }
}

TEST(TrayIcons, EmbeddedPicturesAreWhatTheDrawingGives) {
  for (const auto& icon : still_tray_icons) {
    SCOPED_TRACE(icon.file_name);
    EXPECT_EQ(load_tray_icon(icon), draw_still_tray_icon(icon));
  }
  // An icon name with no embedded picture is fatal.
  EXPECT_THROW(load_tray_icon({"tray-missing.png", idle_colour, {}}), FatalError);
}

TEST_F(TrayTest, SetupBuildsTheIdleTrayWithoutATooltip) {
  EXPECT_TRUE(desktop.tray->exists("main-tray"));
  EXPECT_EQ(desktop.tray->icon(), load_tray_icon(idle_tray_icon));
  EXPECT_TRUE(desktop.tray->is_template());
  EXPECT_EQ(desktop.tray->menu(), build_tray_menu(RecordingState::idle(), std::nullopt));
  EXPECT_TRUE(desktop.tray->menu_on_left_click());
  // There is no tooltip until a state update sets one.
  EXPECT_FALSE(desktop.tray->tooltip());
}

TEST(TraySetup, ABuildErrorIsReturned) {
  test::FakeApp desktop{test::process_temp_dir};
  desktop.tray->fail_build("no status notifier watcher");
  EXPECT_EQ(setup_tray(desktop.handle).error(), "no status notifier watcher");
}

TEST_F(TrayTest, StateSetsTooltipTemplateFlagIconAndMenu) {
  struct Case {
    RecordingState state;
    std::string tooltip;
    bool is_template;
    StillTrayIcon icon;
  };
  // Error reuses the recording icon, and of these states only Idle is drawn as a template image.
  const Case cases[] = {
      {RecordingState::recording(), "Quillmere — Recording...", false, recording_tray_icon},
      {RecordingState::transcribing(), "Quillmere — Transcribing...", false, transcribing_tray_icon},
      {RecordingState::error("boom"), "Quillmere — Error", false, recording_tray_icon},
      {RecordingState::idle(), "Quillmere — Ready", true, idle_tray_icon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.state));
    // Set only in the tray, so the animation started here ends at its first frame.
    update_tray_state(app(), c.state);
    EXPECT_EQ(desktop.tray->tooltip(), c.tooltip);
    EXPECT_EQ(desktop.tray->is_template(), c.is_template);
    EXPECT_EQ(desktop.tray->icon(), load_tray_icon(c.icon));
    EXPECT_EQ(desktop.tray->menu(), build_tray_menu(c.state, std::nullopt));
  }
}

TEST_F(TrayTest, EveryStateIsSentToThePageAsJsonText) {
  for (const auto& state : {RecordingState::recording(), RecordingState::error("no \"mic\""), RecordingState::idle()}) {
    update_tray_state(app(), state);
  }
  std::vector<nlohmann::json> payloads;
  for (const auto& emitted : desktop.framework->emitted()) {
    EXPECT_EQ(emitted.event, "recording-state-changed");
    payloads.push_back(emitted.payload);
  }
  // Each payload is a JSON string whose content is the state serialised as JSON, so the error
  // object arrives as text with its inner quotes escaped.
  EXPECT_EQ(payloads, (std::vector<nlohmann::json>{"\"recording\"", R"({"error":"no \"mic\""})", "\"idle\""}));
}

TEST(TrayState, WithoutATrayTheEventIsStillSent) {
  test::FakeApp desktop{test::process_temp_dir};
  update_tray_state(desktop.handle, RecordingState::recording());
  ASSERT_EQ(desktop.framework->emitted().size(), 1u);
  // Even with no tray, the page gets the same JSON text.
  EXPECT_EQ(desktop.framework->emitted()[0].payload, "\"recording\"");
  EXPECT_TRUE(desktop.framework->created().empty());
  dismiss_tray_menu(desktop.handle);  // nothing to dismiss
}

TEST_F(TrayTest, IndicatorShowsWhileRecordingAndTranscribingWhenTheSettingAllows) {
  set_overlay_setting(true);
  show(RecordingState::recording());
  // The first one is built by the recording's capture job, not with the state.
  EXPECT_TRUE(desktop.framework->created().empty());
  windows::show_overlay_window_once_capturing(app());
  auto indicator = desktop.framework->window("indicator");
  ASSERT_TRUE(indicator);
  windows::show_overlay_window_once_capturing(app());  // built already: nothing more
  show(RecordingState::transcribing());
  show(RecordingState::idle());
  show(RecordingState::recording());
  show(RecordingState::error("boom"));
  EXPECT_EQ(desktop.framework->created().size(), 1u);
  // Only one indicator window is created; later states only show or hide it.
  EXPECT_EQ(indicator->calls(), (std::vector<std::string>{"show", "hide", "show", "hide"}));

  set_overlay_setting(false);
  show(RecordingState::recording());
  // With the setting off, Recording no longer shows the indicator.
  EXPECT_EQ(indicator->calls().size(), 4u);
}

TEST_F(TrayTest, OverlayIsOnWhenTheSettingsCannotBeRead) {
  set_overlay_setting(false);
  EXPECT_FALSE(windows::overlay_enabled(app()));
  desktop.stores->open_error = "settings.json is unreadable";
  // A settings store that cannot be opened leaves the overlay enabled.
  EXPECT_TRUE(windows::overlay_enabled(app()));
}

TEST_F(TrayTest, RecordingAnimatesUntilTheStateMovesOn) {
  show(RecordingState::recording());
  const int still = desktop.tray->icon_changes();
  // Frames replace the icon repeatedly, so three changes after the still picture prove the
  // animation is running.
  ASSERT_TRUE(eventually([&] { return desktop.tray->icon_changes() >= still + 3; })) << "no frames arrived";
  // A frame is the red waveform: bars in the recording colour, unlike the still picture.
  RgbaImage frame = desktop.tray->icon();
  EXPECT_EQ(frame.width, 44u);
  // Row 22, column 3 is the middle of bar 0, painted in the recording colour and fully opaque.
  EXPECT_EQ(
      std::vector<std::uint8_t>(frame.pixels.begin() + (22 * 44 + 3) * 4, frame.pixels.begin() + (22 * 44 + 4) * 4),
      (std::vector<std::uint8_t>{239, 68, 68, 255}));

  show(RecordingState::idle());
  // The first wait lets any frame already in flight land; the second must then see no change.
  std::this_thread::sleep_for(3 * waveform_frame_interval);
  const int settled = desktop.tray->icon_changes();
  std::this_thread::sleep_for(3 * waveform_frame_interval);
  EXPECT_EQ(desktop.tray->icon_changes(), settled) << "frames still arrive in Idle";
  EXPECT_EQ(desktop.tray->icon(), load_tray_icon(idle_tray_icon));
}

// The animation asks whether the tray exists between its state check and its frame: Idle lands
// there, from another thread, and its icon must still be the last one.
TEST_F(TrayTest, IdleLandingJustBeforeAFrameKeepsTheIdleIcon) {
  const auto test_thread = std::this_thread::get_id();
  std::promise<void> idle_started;
  std::promise<void> idle_shown;
  std::thread idler;
  bool fired = false;
  // The hook acts once, off the test thread and only while still Recording. It shows Idle from a
  // third thread and waits for it, so Idle lands between the animation's state check and its
  // frame.
  desktop.tray->on_exists([&] {
    // Queries from the test thread are ignored so that only the animation's existence check starts
    // the race.
    if (std::this_thread::get_id() == test_thread || fired) return;
    if (desktop.state().get_recording_state().kind() != Kind::Recording) return;
    fired = true;
    idler = std::thread([&] {
      show(RecordingState::idle());
      idle_shown.set_value();
    });
    idle_started.set_value();
    // Until Idle is shown, or a second when it waits for this frame, as it should.
    idle_shown.get_future().wait_for(std::chrono::seconds(1));
  });
  show(RecordingState::recording());
  // The animation must reach its existence check within five seconds.
  ASSERT_EQ(idle_started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The idler captures locals by reference, so it is joined before they go away.
  idler.join();
  std::this_thread::sleep_for(3 * waveform_frame_interval);  // the frame that was due has landed
  desktop.tray->on_exists({});
  EXPECT_EQ(desktop.state().get_recording_state(), RecordingState::idle());
  // The frame that raced with Idle must not replace the idle icon.
  EXPECT_EQ(desktop.tray->icon(), load_tray_icon(idle_tray_icon));
}

TEST_F(TrayTest, DismissingTheMenuLeavesTheIdleMenu) {
  show(RecordingState::recording());
  const int before = desktop.tray->menu_changes();
  dismiss_tray_menu(app());
  EXPECT_EQ(desktop.tray->menu_changes(), before + 2);  // taken away (closing it), then set again
  // The rebuilt menu is the idle one even though the state is still Recording.
  EXPECT_EQ(desktop.tray->menu(), build_tray_menu(RecordingState::idle(), std::nullopt));
}

TEST(TrayPendingUpdate, ReadsTheVersionAndTakesABrokenLockForNone) {
  test::FakeApp desktop{test::process_temp_dir};
  EXPECT_EQ(pending_update_version(desktop.handle), std::nullopt);
  (void)desktop.state().pending_update->lock([](auto& version) { version = "2.0.1"; });
  EXPECT_EQ(pending_update_version(desktop.handle), "2.0.1");
  // A callback that throws leaves the lock broken; pending_update_version then reports no version
  // rather than failing.
  EXPECT_THROW((void)desktop.state().pending_update->lock([](auto&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(pending_update_version(desktop.handle), std::nullopt);
}

TEST_F(TrayTest, MenuItemsOpenTheirWindows) {
  for (const std::string item : {"history", "settings"}) desktop.tray->click(item);
  (void)desktop.state().pending_update->lock([](auto& version) { version = "2.0.1"; });
  // The install item exists only after a state update rebuilds the menu with the pending version.
  update_tray_state(app(), RecordingState::idle());
  desktop.tray->click("install_update");
  // Clicking the status item opens nothing.
  desktop.tray->click("status");
  std::vector<std::string> labels;
  for (const auto& built : desktop.framework->created()) labels.push_back(built.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"history", "settings", "update"}));
  EXPECT_EQ(desktop.updater->checks(), 0) << "the update item only opens the window";
}

TEST_F(TrayTest, WindowFailuresFromTheMenuAreLogged) {
  desktop.framework->set_create_error("no display");
  // Each failed window is logged under its own name.
  test::LogCapture log;
  desktop.tray->click("history");
  desktop.tray->click("settings");
  (void)desktop.state().pending_update->lock([](auto& version) { version = "2.0.1"; });
  update_tray_state(app(), RecordingState::idle());
  desktop.tray->click("install_update");
  EXPECT_TRUE(log.has("error: Failed to open history: no display"));
  EXPECT_TRUE(log.has("error: Failed to open settings: no display"));
  EXPECT_TRUE(log.has("error: Failed to open update window: no display"));
}

TEST_F(TrayTest, ToggleAndCancelRunTheRecordingFlows) {
  const long holders = desktop.app.use_count();
  // The click starts the recording flow as a task, so the tooltip is polled until Recording is
  // shown.
  desktop.tray->click("toggle");
  // The menu has its cancel item once the tray shows Recording.
  ASSERT_TRUE(eventually([&] { return desktop.tray->tooltip() == "Quillmere — Recording..."; }));
  EXPECT_EQ(desktop.state().get_recording_state(), RecordingState::recording());
  desktop.tray->click("cancel");
  EXPECT_TRUE(eventually([&] { return desktop.tray->tooltip() == "Quillmere — Ready"; }));
  EXPECT_EQ(desktop.state().get_recording_state(), RecordingState::idle());
  // Every task holds the application: back to the holders before the toggle, all have ended.
  EXPECT_TRUE(eventually([&] { return desktop.app.use_count() == holders; })) << "a flow is still running";
}

TEST_F(TrayTest, QuitReleasesTheShortcutsAndEndsTheProcessWithZero) {
  try {
    desktop.tray->click("quit");
    // Quit ends by throwing FakeExit here; reaching this line means it returned.
    FAIL() << "quit returned";
  } catch (const FakeExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  // The shortcuts are released before the exit, so the last shortcut call is unregister_all.
  EXPECT_EQ(desktop.shortcuts->calls().back(), "unregister_all");
}

TEST_F(TrayTest, CheckForUpdatesRunsTheCheckAsATask) {
  const long holders = desktop.app.use_count();
  desktop.tray->click("check_update");
  // The check runs as a task: the holder count drops back once it ends, and its one notification
  // has been posted.
  EXPECT_TRUE(eventually([&] { return desktop.app.use_count() == holders && desktop.notifier->posted().size() == 1; }));
  EXPECT_EQ(desktop.updater->checks(), 1);
}

TEST_F(TrayTest, ManualUpdateCheckOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> init_error;
    UpdateCheckResult answer;
    std::vector<FakeNotifier::Posted> posted;
    std::string log_line;
  };
  const std::string latest = "You're on the latest version.";
  // A release with no entry for this platform, whose error has its second field true, is reported
  // as being on the latest version. Other errors, and an updater that fails to start, post an
  // error notification. No case stores a pending version, opens a window or changes the recording
  // state.
  const Case cases[] = {
      {"no update", {}, std::nullopt, {{"Quillmere", latest, ""}}, "info: already up to date"},
      {"no release for this platform",
       {},
       std::unexpected(UpdateCheckError{"the release v9.9.9 has no entry for linux-x86_64 in platforms", true}),
       {{"Quillmere", latest, ""}},
       "info: no update available for this platform"},
      {"check failed",
       {},
       std::unexpected(UpdateCheckError{"connection refused"}),
       {{"Quillmere — Error", "Update check failed: connection refused", ""}},
       "error: update check failed: connection refused"},
      {"updater init failed",
       "no endpoint configured",
       std::nullopt,
       {{"Quillmere — Error", "Update check failed: no endpoint configured", ""}},
       "error: updater init failed: no endpoint configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case keeps notifications and logs from earlier cases apart.
    test::FakeApp fresh{test::process_temp_dir};
    ASSERT_TRUE(setup_tray(fresh.handle));
    if (c.init_error) fresh.updater->fail_init(*c.init_error);
    fresh.updater->answer(c.answer);
    test::LogCapture log;
    check_for_update(fresh.handle);
    EXPECT_EQ(fresh.notifier->posted(), c.posted);
    EXPECT_TRUE(log.has("info: manual update check triggered"));
    EXPECT_TRUE(log.has(c.log_line));
    EXPECT_EQ(pending_update_version(fresh.handle), std::nullopt);
    EXPECT_TRUE(fresh.framework->created().empty());
    EXPECT_EQ(fresh.state().get_recording_state(), RecordingState::idle());
  }
}

TEST_F(TrayTest, AFoundUpdateIsKeptOfferedInTheMenuAndOpensTheUpdateWindow) {
  desktop.updater->answer(UpdateRelease{"2.0.1", "notes"});
  // Setting Transcribing before the check shows that the rebuilt menu keeps the current state.
  desktop.state().set_recording_state(RecordingState::transcribing());
  test::LogCapture log;
  check_for_update(app());
  EXPECT_TRUE(log.has("info: update found: v2.0.1"));
  EXPECT_EQ(pending_update_version(app()), "2.0.1");
  EXPECT_EQ(desktop.tray->menu(), build_tray_menu(RecordingState::transcribing(), "2.0.1"));
  ASSERT_FALSE(desktop.framework->created().empty());
  EXPECT_EQ(desktop.framework->created().back().label, "update");
  // A found update opens the window instead of posting a notification.
  EXPECT_TRUE(desktop.notifier->posted().empty());
}

}  // namespace
}  // namespace quillmere::tray
