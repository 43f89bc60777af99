// The tray, notification and window modules on the real desktop layer: the test watcher and
// notification server on the private bus, GTK windows under openbox.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <tuple>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/state.hpp"
#include "autostart/autostart.hpp"
#include "fakes/fake_app.hpp"
#include "notifications/notifications.hpp"
#include "platform/linux/dbus/libnotify_notifier.hpp"
#include "platform/linux/dbus/status_notifier_tray.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/gtk_loop_fixture.hpp"
#include "support/desktop/sni_host.hpp"
#include "tray/tray.hpp"
#include "tray/tray_animation.hpp"
#include "tray/tray_icon_images.hpp"
#include "tray/tray_menu.hpp"
#include "windows/windows.hpp"

namespace quillmere::test {
namespace {

using MenuRows = std::vector<std::tuple<std::string, std::string, bool>>;

// Whether exactly one window has this title. Polled: xdotool gives up when a window it walks past
// goes away meanwhile.
bool one_window_titled(const std::string& title) {
  // The title is anchored with ^ and $ in the search, so longer titles do not match. wc -l counts
  // the window ids found, so both zero and two windows fail.
  return eventually([&] { return shell("xdotool search --name '^" + title + "$' 2>/dev/null | wc -l") == "1"; });
}

bool viewable(unsigned long id) {
  // Takes the Map State field from xwininfo. Only "IsViewable" counts, so an unmapped window gives
  // false.
  return shell("xwininfo -id " + std::to_string(id) + " | awk '/Map State/ {print $3}'") == "IsViewable";
}

// With QM_SCREENSHOT_DIR set, the whole virtual screen is saved there as `name`.png.
void screenshot(const std::string& name) {
  const char* dir = std::getenv("QM_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  shell("import -window root '" + std::string(dir) + "/" + name + ".png'");
}

MenuRows rows_of(const TrayMenu& menu) {
  MenuRows rows;
  for (const auto& item : menu) {
    // A separator row is always marked enabled, whatever its enabled field holds. Both overloads
    // of rows_of yield (type, text, enabled) tuples, which EXPECT_EQ compares in order.
    rows.emplace_back(item.is_separator() ? "separator" : "standard", item.text, item.is_separator() || item.enabled);
  }
  return rows;
}

MenuRows rows_of(const std::vector<test::ShownItem>& shown) {
  MenuRows rows;
  // The same tuple shape, built from the menu as the test's tray host reads it.
  for (const auto& item : shown) rows.emplace_back(item.type, item.label, item.enabled);
  return rows;
}

class DesktopShellTest : public GtkLoopTest {
 protected:
  void SetUp() override {
    GtkLoopTest::SetUp();
    // Nothing is set up when the GTK loop fixture has already failed fatally.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::environment_has({"DBUS", "SNI", "NOTIFICATIONS"}));
    // The desktop services are the real ones; the engine's reach fakes.
    fake_ = std::make_unique<test::FakeApp>(test::process_temp_dir);
    Services& services = fake_->app->services;
    // The fake app's windows are then the real GTK ones from GtkLoopTest, which the tests inspect
    // with X tools.
    services.framework = framework_;
    services.tray = std::make_shared<StatusNotifierTray>("Quillmere");
    services.notifier = std::make_shared<LibnotifyNotifier>("Quillmere");
    services.autostart = std::make_shared<XdgAutostart>("/usr/bin/quillmere");
  }

  void TearDown() override {
    if (fake_) {
      // A running animation holds the application until its next frame; the next test's tray
      // needs the bus path this one's frees.
      fake_->state().set_recording_state(RecordingState::idle());
      // The weak_ptr watches the app without holding it. Polling continues until every other
      // holder, such as a pending animation frame, has let it go.
      std::weak_ptr<App> released = fake_->app;
      fake_.reset();
      EXPECT_TRUE(eventually([&] { return released.expired(); })) << "the application is still held";
    }
    GtkLoopTest::TearDown();
  }

  const AppHandle& app() const { return fake_->handle; }

  void enter(const RecordingState& state) {
    app().state().set_recording_state(state);
    // The state is stored before the tray and the overlay hear of it, because
    // show_overlay_window_once_capturing reads the stored state on the main thread.
    tray::update_tray_state(app(), state);
    // As a recording's capture job does once it runs.
    if (state.kind() == RecordingState::Kind::Recording) windows::show_overlay_window_once_capturing(app());
  }

  void set_overlay_setting(bool shown) {
    AppSettings settings = AppSettings::defaults();
    settings.show_recording_overlay = shown;
    // This writes the config file that overlay_enabled reads on each call. A test therefore calls
    // it before run_steps so that later enter calls see the setting.
    ASSERT_TRUE(ConfigManager::save(app(), settings));
  }

  // Builds the tray and waits until the watcher knows it.
  std::unique_ptr<test::ShownTray> set_up_tray() {
    auto built = tray::setup_tray(app());
    EXPECT_TRUE(built) << built.error();
    std::string service;
    // The last value read is kept in service. The loop waits for the watcher to report a non-empty
    // name.
    EXPECT_TRUE(eventually([&] { return !(service = test::registered_tray_service()).empty(); }))
        << "the tray never registered with the watcher";
    return std::make_unique<test::ShownTray>(service);
  }

  std::shared_ptr<PageWindow> web_window(std::string_view label) {
    // The result is null both when no window has the label and when the window is not a
    // PageWindow, so callers must test for null.
    return std::dynamic_pointer_cast<PageWindow>(framework_->get_window(label));
  }

  // Whether the page in `window` holds the keyboard focus, as the page itself sees it.
  std::optional<bool> page_has_focus(PageWindow& window) {
    // Each probe gets its own kind, such as "focus-1" and then "focus-2", so a late report from an
    // earlier probe cannot answer this one.
    const std::string probe = "focus-" + std::to_string(++focus_probes_);
    window.evaluate_script("window.__QUILLMERE__.invoke('report', {kind: '" + probe +
                           "', focused: document.hasFocus()})");
    auto report = commands_.wait_report([&](const json& r) { return r.value("kind", "") == probe; }, 5s);
    // When no report arrives within 5 s, nullopt is returned, which compares unequal to both true
    // and false in the callers' EXPECT_EQ.
    if (!report) return std::nullopt;
    return (*report)["focused"].get<bool>();
  }

  // The program's run-event handler refuses every exit request.
  static void refuse_exit(RunEvent& event) {
    // Events of any other kind pass through untouched.
    if (event.kind() == RunEventKind::exit_requested) event.prevent_exit();
  }

  std::unique_ptr<test::FakeApp> fake_;
  int focus_probes_ = 0;
};

TEST_F(DesktopShellTest, TrayShowsEachStateOnThePanel) {
  set_overlay_setting(false);
  run_steps([&] {
    auto shown = set_up_tray();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->icon(), tray::load_tray_icon(tray::idle_tray_icon));
    struct Case {
      RecordingState state;
      std::string tooltip;
      tray::StillTrayIcon icon;
    };
    // For the Error state the tray is expected to show the recording picture and the tooltip
    // "Quillmere — Error".
    const Case cases[] = {
        {RecordingState::idle(), "Quillmere — Ready", tray::idle_tray_icon},
        {RecordingState::recording(), "Quillmere — Recording...", tray::recording_tray_icon},
        {RecordingState::transcribing(), "Quillmere — Transcribing...", tray::transcribing_tray_icon},
        {RecordingState::error("no microphone"), "Quillmere — Error", tray::recording_tray_icon},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(to_string(c.state));
      // Only the tray hears of the state: the animation it starts ends before its first frame.
      tray::update_tray_state(app(), c.state);
      EXPECT_TRUE(eventually([&] { return shown->tooltip() == c.tooltip; })) << shown->tooltip();
      const RgbaImage still = tray::load_tray_icon(c.icon);
      EXPECT_TRUE(eventually([&] { return shown->icon() == still; }));
      // The menu the host reads must match, row for row, the menu built for the same state with
      // nullopt as the second argument.
      EXPECT_EQ(rows_of(shown->menu()), rows_of(tray::build_tray_menu(c.state, std::nullopt)));
    }
  });
}

TEST_F(DesktopShellTest, FramesArriveAboutEvery60MsWhileRecording) {
  // With the overlay off, enter's call to show_overlay_window_once_capturing returns at once, so
  // no web view is built and the NewIcon count covers only the tray.
  set_overlay_setting(false);
  run_steps([&] {
    auto shown = set_up_tray();
    ASSERT_TRUE(shown);
    const int before = shown->signals_seen("NewIcon");
    enter(RecordingState::recording());
    std::this_thread::sleep_for(1200ms);
    const int frames = shown->signals_seen("NewIcon") - before;
    // 20 at the nominal pace; a loaded machine may lose a few, and none may come twice as fast.
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 24);
    const RgbaImage frame = shown->icon();
    EXPECT_NE(frame, tray::load_tray_icon(tray::recording_tray_icon)) << "a frame is not the still picture";

    enter(RecordingState::idle());
    // Three frame intervals let a frame already on its way land before the settled count is taken;
    // the next five intervals must add none.
    std::this_thread::sleep_for(3 * tray::waveform_frame_interval);
    const int settled = shown->signals_seen("NewIcon");
    std::this_thread::sleep_for(5 * tray::waveform_frame_interval);
    EXPECT_EQ(shown->signals_seen("NewIcon"), settled) << "frames still arrive in Idle";
    EXPECT_EQ(shown->icon(), tray::load_tray_icon(tray::idle_tray_icon));
  });
}

TEST_F(DesktopShellTest, MenuClicksRunTheirActions) {
  run_steps(
      [&] {
        auto shown = set_up_tray();
        ASSERT_TRUE(shown);
        // Items are clicked by their current label, so this click needs the idle menu with "Start
        // Recording".
        ASSERT_TRUE(shown->event(shown->dbus_id_of("Start Recording"), "clicked"));
        ASSERT_TRUE(eventually([&] { return shown->tooltip() == "Quillmere — Recording..."; }))
            << "toggle did not start";
        // A cancel before the start has stored its recording task would leave it running.
        ASSERT_TRUE(eventually(
            [&] { return app().state().recording_task->with([](const auto& task) { return task.has_value(); }); }));
        ASSERT_TRUE(shown->event(shown->dbus_id_of("Cancel Recording"), "clicked"));
        EXPECT_TRUE(eventually([&] { return shown->tooltip() == "Quillmere — Ready"; })) << "cancel did not stop";
        EXPECT_EQ(app().state().get_recording_state(), RecordingState::idle());

        // Both clicks are sent before either window is checked. Settings, clicked last, is
        // expected in front.
        for (const char* label : {"History", "Settings"})
          ASSERT_TRUE(shown->event(shown->dbus_id_of(label), "clicked"));
        EXPECT_TRUE(eventually([&] { return web_window("history") && web_window("settings"); }));
        auto settings = web_window("settings");
        ASSERT_TRUE(settings && wait_page(*settings));
        EXPECT_TRUE(eventually([&] { return active_window() == xid(*settings); })) << "settings is not in front";
      },
      refuse_exit);
}

TEST_F(DesktopShellTest, QuitEndsTheProcessWithZero) {
  // The threadsafe style runs the child by re-executing the test binary rather than forking a
  // process with live GTK loop threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        run_steps([&] {
          // The recording is entered before the tray is built, so Quit arrives while a recording
          // is in progress; the exit code must still be 0.
          enter(RecordingState::recording());
          auto shown = set_up_tray();
          if (shown) (void)shown->event(shown->dbus_id_of("Quit"), "clicked");
          // If the process outlives this sleep, _Exit(3) produces a code that fails
          // ExitedWithCode(0).
          std::this_thread::sleep_for(5s);
        });
        std::_Exit(3);  // "Quit" did not end the process
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopShellTest, NotificationsReachTheServer) {
  run_steps([&] {
    notifications::show_notification(app(), "Quillmere — Error", "shell test: mic gone");
    // The body is the 12-character "shell test: " followed by 120 x's. It is expected back as the
    // first 100 characters (the prefix and 88 x's) followed by "...".
    notifications::notify_transcription(app(), "shell test: " + std::string(120, 'x'));
    notifications::notify_update_available(app(), "9.8.7");
    struct Case {
      std::string summary, body, category;
    };
    const Case cases[] = {
        {"Quillmere — Error", "shell test: mic gone", ""},
        {"Quillmere", "shell test: " + std::string(88, 'x') + "...", ""},
        {"Quillmere Update Available", "Version 9.8.7 is ready to install.", "UPDATE"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      std::optional<nlohmann::json> got;
      EXPECT_TRUE(eventually([&] {
        // Each poll rereads the whole log, and the last line with a matching body wins.
        for (const auto& line : test::peer_log("QM_NOTIFICATIONS_LOG")) {
          if (line.value("body", "") == c.body) got = line;
        }
        return got.has_value();
      }));
      // When the notification never arrived, its fields are not checked; the failed EXPECT above
      // already reports it.
      if (!got) continue;
      EXPECT_EQ((*got)["summary"], c.summary);
      EXPECT_EQ((*got)["hints"].value("category", ""), c.category);
    }
  });
}

// The id the server gave the notification with `body`, once it is there.
std::optional<std::uint32_t> notification_id(const std::string& body) {
  std::optional<std::uint32_t> id;
  // The result of eventually is dropped; the caller learns of a timeout from the empty optional.
  eventually([&] {
    for (const auto& line : test::peer_log("QM_NOTIFICATIONS_LOG")) {
      if (line.value("body", "") == body) id = line["id"].get<std::uint32_t>();
    }
    return id.has_value();
  });
  return id;
}

void click_notification(std::uint32_t id) {
  // Asks the test notification server to invoke the "default" action of notification id, as a
  // click on its body would.
  auto clicked = test::call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "app.quillmere.TestPeer",
                            "InvokeAction", g_variant_new("(us)", id, "default"));
  EXPECT_TRUE(clicked) << clicked.error();
}

TEST_F(DesktopShellTest, OnlyAnUpdateNotificationsClickOpensTheUpdateWindow) {
  run_steps(
      [&] {
        // The delegate is set up before any notification is shown, so clicks on them reach the
        // program.
        notifications::setup_notification_delegate(app());
        notifications::show_notification(app(), "Quillmere", "shell test: click me");
        auto plain = notification_id("shell test: click me");
        ASSERT_TRUE(plain);
        click_notification(*plain);
        // A window that must not appear cannot be polled for, so a fixed wait gives a wrongly
        // handled click time to open one.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(framework_->get_window("update"), nullptr);

        notifications::notify_update_available(app(), "9.9.1");
        auto update = notification_id("Version 9.9.1 is ready to install.");
        ASSERT_TRUE(update);
        click_notification(*update);
        EXPECT_TRUE(eventually([&] { return web_window("update") != nullptr; })) << "no update window";
        auto window = web_window("update");
        ASSERT_TRUE(window && wait_page(*window));
        EXPECT_TRUE(one_window_titled("Quillmere Update"));
      },
      refuse_exit);
}

TEST_F(DesktopShellTest, SettingsOpensOnceAndAClosedWindowIsBuiltAnew) {
  run_steps(
      [&] {
        ASSERT_TRUE(windows::open_settings_window(app()));
        auto settings = web_window("settings");
        ASSERT_TRUE(settings && wait_page(*settings));
        const unsigned long settings_id = xid(*settings);
        // The focus is checked as the page sees it through document.hasFocus, which X focus alone
        // would not show.
        EXPECT_EQ(page_has_focus(*settings), true) << "typing would not reach the page";
        screenshot("settings-window");

        ASSERT_TRUE(windows::open_history_window(app()));
        auto history = web_window("history");
        ASSERT_TRUE(history && wait_page(*history));
        const unsigned long history_id = xid(*history);
        // History is now in front, so the second open below has to raise settings.
        ASSERT_TRUE(eventually([&] { return active_window() == history_id; }));

        ASSERT_TRUE(windows::open_settings_window(app()));  // again: shown and brought to the front
        // The same pointer shows that the second open reused the window instead of building it
        // again.
        EXPECT_EQ(web_window("settings"), settings);
        EXPECT_TRUE(eventually([&] { return active_window() == settings_id; })) << "settings stayed behind";
        EXPECT_TRUE(eventually([&] { return page_has_focus(*settings) == true; }));
        EXPECT_TRUE(one_window_titled("Quillmere Settings"));

        // The user closes history through the window manager; opening it builds it anew.
        ASSERT_TRUE(history->set_focus());
        ASSERT_TRUE(eventually([&] { return active_window() == history_id; }));
        shell("xdotool key --clearmodifiers alt+F4");
        // Once closed, the window no longer appears under its label, so open_history_window takes
        // the create branch.
        ASSERT_TRUE(eventually([&] { return framework_->get_window("history") == nullptr; })) << "Alt+F4 did not close";
        ASSERT_TRUE(windows::open_history_window(app()));
        auto again = web_window("history");
        ASSERT_TRUE(again && again != history);
        ASSERT_TRUE(wait_page(*again));
        const unsigned long again_id = xid(*again);
        EXPECT_NE(again_id, history_id);
        // The rebuilt window must again have the 500×600 size that window_builder gives history.
        EXPECT_TRUE(eventually([&] { return geometry(again_id).ends_with(" 500 600"); })) << geometry(again_id);
      },
      refuse_exit);
}

TEST_F(DesktopShellTest, IndicatorSitsBottomCentreAndNeverTakesTheFocus) {
  run_steps(
      [&] {
        ASSERT_TRUE(windows::open_settings_window(app()));
        auto settings = web_window("settings");
        ASSERT_TRUE(settings && wait_page(*settings));
        const unsigned long frontmost = xid(*settings);
        ASSERT_TRUE(eventually([&] { return active_window() == frontmost; }));
        // The X input focus is recorded so it can be compared after the indicator, built as not
        // focusable, has appeared.
        const unsigned long focused = input_focus();

        ASSERT_TRUE(set_up_tray());
        enter(RecordingState::recording());
        // Built on the main thread while the recording goes on.
        std::shared_ptr<PageWindow> indicator;
        // The indicator is built by main-thread tasks queued from enter, so its appearance is
        // polled.
        ASSERT_TRUE(eventually([&] { return (indicator = web_window("indicator")) != nullptr; }));
        ASSERT_TRUE(wait_page(*indicator));
        const unsigned long pill = xid(*indicator);
        const LogicalPosition at = windows::indicator_position(framework_->primary_monitor());
        const std::string expected =
            std::to_string(std::lround(at.x)) + " " + std::to_string(std::lround(at.y)) + " 200 38";
        EXPECT_TRUE(eventually([&] { return viewable(pill) && geometry(pill) == expected; })) << geometry(pill);
        std::this_thread::sleep_for(300ms);
        screenshot("indicator-recording");
        EXPECT_EQ(active_window(), frontmost);
        EXPECT_EQ(input_focus(), focused);
        EXPECT_EQ(page_has_focus(*indicator), false);
        EXPECT_EQ(page_has_focus(*settings), true);

        const RecordingState steps[] = {RecordingState::transcribing(), RecordingState::idle(),
                                        RecordingState::recording(), RecordingState::error("boom")};
        for (const auto& state : steps) {
          SCOPED_TRACE(to_string(state));
          enter(state);
          // The indicator is expected to be viewable only in Recording and Transcribing. Because
          // the pill's X id stays the same throughout, each show reuses the window built earlier.
          const bool shown =
              state.kind() == RecordingState::Kind::Recording || state.kind() == RecordingState::Kind::Transcribing;
          EXPECT_TRUE(eventually([&] { return viewable(pill) == shown; }));
          std::this_thread::sleep_for(200ms);
          EXPECT_EQ(active_window(), frontmost);
          EXPECT_EQ(input_focus(), focused);
        }
        EXPECT_EQ(web_window("indicator"), indicator) << "the indicator is built once";
      },
      refuse_exit);
}

TEST(DesktopAutostart, LaunchAtLoginCreatesAndRemovesTheEntry) {
  ASSERT_TRUE(test::environment_has({}));
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const auto entry = std::filesystem::path(config) / "autostart" / "quillmere.desktop";
  Services services;
  services.autostart = std::make_shared<XdgAutostart>("/usr/bin/quillmere");
  // Only the autostart service is set on this app, which has a null first field.
  AppHandle app(std::make_shared<App>(App{nullptr, services}));

  ASSERT_TRUE(autostart::enable_autostart(app));
  // The entry is checked on disk under XDG_CONFIG_HOME/autostart/quillmere.desktop.
  EXPECT_TRUE(std::filesystem::exists(entry));
  ASSERT_TRUE(autostart::disable_autostart(app));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace quillmere::test
