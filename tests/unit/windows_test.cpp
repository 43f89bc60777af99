/*
 * Exercises the window helpers over a FakeApp whose framework records each created window and the
 * calls made on it. window_builder turns a label into a WindowBuilder holding route, title, size
 * and flags; indicator_position places the indicator from the primary monitor lookup's result. The
 * open_* functions build a window on first use, and later calls show and focus the live one.
 * show_overlay_window builds the indicator once at the position computed then, after which the
 * overlay functions only show or hide it, logging which path they took.
 */
#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "support/log_capture.hpp"
#include "tray/tray.hpp"
#include "windows/windows.hpp"

namespace quillmere::windows {
namespace {

using Calls = std::vector<std::string>;

TEST(Windows, BuildersFollowTheWindowTable) {
  struct Case {
    std::string_view label;
    std::string route, title;
    double width, height;
    bool centered, resizable;
  };
  // Only onboarding is centred and fixed in size; the four regular windows otherwise share
  // decorated, focusable, visible, opaque defaults with no set position.
  const Case cases[] = {
      {onboarding_label, "index.html#onboarding", "Welcome to Quillmere", 520, 600, true, false},
      {settings_label, "index.html#settings", "Quillmere Settings", 640, 480, false, true},
      {history_label, "index.html#history", "Quillmere History", 500, 600, false, true},
      {update_label, "index.html#update", "Quillmere Update", 500, 520, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WindowBuilder built = window_builder(c.label);
    EXPECT_EQ(built.label, c.label);
    EXPECT_EQ(built.route, c.route);
    EXPECT_EQ(built.title, c.title);
    EXPECT_EQ(built.inner_size.width, c.width);
    EXPECT_EQ(built.inner_size.height, c.height);
    EXPECT_EQ(built.centered, c.centered);
    EXPECT_EQ(built.resizable, c.resizable);
    EXPECT_FALSE(built.position);
    EXPECT_TRUE(built.decorations && built.focused && built.focusable && built.visible);
    EXPECT_FALSE(built.transparent || built.always_on_top);
  }
  // The indicator is the opposite kind: an undecorated, transparent, always-on-top 200x38 strip
  // that never takes focus and stays off the taskbar.
  WindowBuilder indicator = window_builder(indicator_label);
  EXPECT_EQ(indicator.route, "index.html#indicator");
  EXPECT_EQ(indicator.title, "");
  EXPECT_EQ(indicator.inner_size.width, 200);
  EXPECT_EQ(indicator.inner_size.height, 38);
  EXPECT_FALSE(indicator.resizable || indicator.decorations || indicator.focused || indicator.focusable);
  EXPECT_TRUE(indicator.transparent && indicator.always_on_top && indicator.skip_taskbar && indicator.visible);
}

TEST(Windows, IndicatorSitsAtTheBottomCentre) {
  struct Case {
    std::expected<std::optional<Monitor>, std::string> monitor;
    double x, y;
  };
  // Physical size and position are divided by the scale; x centres the 200-wide window and y
  // leaves 80 below its 38 height. 2560x1600 at scale 2 is 1280x800, so x = (1280 - 200) / 2 = 540
  // and y = 800 - 38 - 80 = 682. The last monitor adds 3840,2160 / 2 = 1920,1080 to that. No
  // monitor, or an error, gives 400,700.
  const Case cases[] = {
      {Monitor{2560, 1600, 2}, 540, 682},
      {Monitor{1920, 1080, 1}, 860, 962},
      {Monitor{2880, 1800, 1.5}, 860, 1082},
      // The primary monitor right of another one, and below a third.
      {Monitor{1920, 1080, 1, 2560, 0}, 3420, 962},
      {Monitor{2560, 1600, 2, 3840, 2160}, 2460, 1762},
      {std::nullopt, 400, 700},
      {std::unexpected("no display"), 400, 700},
  };
  for (const auto& c : cases) {
    LogicalPosition at = indicator_position(c.monitor);
    EXPECT_DOUBLE_EQ(at.x, c.x);
    EXPECT_DOUBLE_EQ(at.y, c.y);
  }
}

TEST(Windows, OpeningTwiceBuildsOnceThenShowsAndFocuses) {
  test::FakeApp desktop{test::process_temp_dir};
  ASSERT_TRUE(open_settings_window(desktop.handle));
  ASSERT_TRUE(open_settings_window(desktop.handle));
  // The second open finds the live settings window, so only one build is recorded.
  ASSERT_EQ(desktop.framework->created().size(), 1u);
  EXPECT_EQ(desktop.framework->created()[0].label, "settings");
  // The activation after each open focuses it once more.
  EXPECT_EQ(desktop.framework->window("settings")->calls(), (Calls{"set_focus", "show", "set_focus", "set_focus"}));
}

TEST(Windows, AClosedWindowIsBuiltAnew) {
  test::FakeApp desktop{test::process_temp_dir};
  ASSERT_TRUE(open_history_window(desktop.handle));
  ASSERT_TRUE(desktop.framework->window("history")->close());
  // Closing drops the window, so the next open builds a new one from the same table, width 500
  // again.
  ASSERT_TRUE(open_history_window(desktop.handle));
  ASSERT_EQ(desktop.framework->created().size(), 2u);
  EXPECT_EQ(desktop.framework->created()[1].inner_size.width, 500);
}

TEST(Windows, OpenFailuresAreReturned) {
  test::FakeApp desktop{test::process_temp_dir};
  desktop.framework->set_create_error("no display");
  // A create error comes back unchanged as the open's error.
  EXPECT_EQ(open_update_window(desktop.handle).error(), "no display");
  desktop.framework->set_create_error(std::nullopt);

  ASSERT_TRUE(open_update_window(desktop.handle));
  auto window = desktop.framework->window("update");
  // Each failure is armed for a single call, so the later open gets past show and stops at focus.
  window->fail_next("show", "show refused");
  EXPECT_EQ(open_update_window(desktop.handle).error(), "show refused");
  window->fail_next("set_focus", "focus refused");
  EXPECT_EQ(open_update_window(desktop.handle).error(), "focus refused");
}

TEST(Windows, IndicatorIsPlacedOnceAndShownAgainWithoutFocus) {
  test::FakeApp desktop{test::process_temp_dir};
  desktop.framework->set_primary_monitor(Monitor{2560, 1600, 2});
  test::LogCapture log;
  hide_overlay_window(desktop.handle);  // never built: nothing happens
  EXPECT_TRUE(desktop.framework->created().empty());

  show_overlay_window(desktop.handle);
  // The monitor changes before the second show, yet the built position stays 540,682 from the
  // first, because a reused indicator is not placed again.
  desktop.framework->set_primary_monitor(Monitor{1920, 1080, 1});
  hide_overlay_window(desktop.handle);
  show_overlay_window(desktop.handle);
  ASSERT_EQ(desktop.framework->created().size(), 1u);
  const WindowBuilder built = desktop.framework->created()[0];
  ASSERT_TRUE(built.position);
  EXPECT_EQ(built.position->x, 540);
  EXPECT_EQ(built.position->y, 682);
  // Only hide and show reach the reused indicator; unlike the open_* windows it is never focused.
  EXPECT_EQ(desktop.framework->window("indicator")->calls(), (Calls{"hide", "show"}));
  EXPECT_EQ(log.lines(), (Calls{"info: creating new indicator window…", "info: indicator window created",
                                "debug: reusing existing indicator window"}));
}

TEST(Windows, AnIndicatorThatCannotBeBuiltIsLogged) {
  test::FakeApp desktop{test::process_temp_dir};
  desktop.framework->set_create_error("no display");
  test::LogCapture log;
  show_overlay_window(desktop.handle);
  // show_overlay_window returns nothing, so a build failure shows only as an error line in the
  // log.
  EXPECT_TRUE(log.has("error: indicator window failed: no display"));
}

}  // namespace
}  // namespace quillmere::windows
