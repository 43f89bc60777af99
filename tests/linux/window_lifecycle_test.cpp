// Focus, placement and the life of windows under a real window manager (openbox).

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/desktop/gtk_loop_fixture.hpp"
#include "windows/windows.hpp"

namespace quillmere::test {
namespace {

using WindowLifecycleTest = GtkLoopTest;

bool viewable(unsigned long id) {
  // xwininfo's map state reads IsViewable only when the window and all its ancestors are mapped.
  // An unmapped or unknown window gives any other output, so the result is false.
  return shell("xwininfo -id " + std::to_string(id) + " | awk '/Map State/ {print $3}'") == "IsViewable";
}

// The window's own pixels with their alpha, as a compositor would get them; none when the window
// has no alpha channel.
std::optional<std::vector<unsigned>> argb_pixels(unsigned long id, const std::vector<std::pair<int, int>>& points) {
  // The display connection is closed by the unique_ptr deleter on every return path, including the
  // early nullopt ones.
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  // Only a depth-32 window carries an alpha byte. Any other depth, or a failed attribute query,
  // yields nullopt rather than pixels whose top byte means nothing.
  if (!XGetWindowAttributes(display.get(), id, &attributes) || attributes.depth != 32) return std::nullopt;
  // The whole window is read from (0,0) in ZPixmap format, so XGetPixel returns packed values
  // whose top 8 bits are alpha.
  XImage* image = XGetImage(display.get(), id, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  std::vector<unsigned> pixels;
  // Values come back in the order of points, so index i matches the caller's i-th point.
  for (auto [x, y] : points) pixels.push_back(static_cast<unsigned>(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return pixels;
}

struct Extents {
  // A rectangle in the order X prints shape extents: offset x, y and size width, height.
  int x, y, width, height;
};

// The bounding box of the window's shape, when it has one.
std::optional<Extents> bounding_shape(unsigned long id) {
  // sed keeps only the text after "Window shape extents:". For example, "120x38+40+0" parses as
  // width 120, height 38, x 40, y 0.
  const auto shown = shell("xwininfo -shape -id " + std::to_string(id) + " | sed -n 's/.*Window shape extents: *//p'");
  Extents extents{};
  // No extents line, empty output or any partial parse gives nullopt.
  if (std::sscanf(shown.c_str(), "%dx%d+%d+%d", &extents.width, &extents.height, &extents.x, &extents.y) != 4)
    return std::nullopt;
  return extents;
}

// The floating pill, built as the program builds it.
WindowBuilder indicator(LogicalPosition at) {
  // Starting from the program's own indicator builder makes the window type and styling under test
  // the real ones. Only the position is changed.
  WindowBuilder builder = windows::window_builder(windows::indicator_label);
  builder.position = at;
  return builder;
}

TEST_F(WindowLifecycleTest, IndicatorNeverTakesTheKeyboardFocus) {
  run_steps([&] {
    auto settings = open(window("settings"));
    ASSERT_TRUE(settings && wait_page(*settings));
    // The settings window's id and the focus before the pill exists are the values the pill must
    // never change.
    const unsigned long frontmost = xid(*settings);
    ASSERT_TRUE(eventually([&] { return active_window() == frontmost; })) << "the focused window never got the focus";
    const unsigned long focused = input_focus();

    auto pill = open(indicator({860, 962}));
    ASSERT_TRUE(pill && wait_page(*pill));
    const unsigned long pill_id = xid(*pill);
    ASSERT_TRUE(eventually([&] { return viewable(pill_id); })) << "the indicator is not on screen";
    // Two hide and show rounds, since a window manager may give focus when a window is mapped
    // again, not only the first time.
    for (int round = 0; round < 2; ++round) {
      // eventually cannot prove that something does not happen, so the test sleeps to let any
      // focus change land before checking.
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(active_window(), frontmost) << "round " << round;
      EXPECT_EQ(input_focus(), focused) << "round " << round;
      ASSERT_TRUE(pill->hide());
      ASSERT_TRUE(eventually([&] { return !viewable(pill_id); }));
      ASSERT_TRUE(pill->show());
      ASSERT_TRUE(eventually([&] { return viewable(pill_id); }));
    }
    EXPECT_EQ(active_window(), frontmost);
    // The pill must carry the notification window type, as read back from the server.
    EXPECT_EQ(shell("xprop -id " + std::to_string(pill_id) + " _NET_WM_WINDOW_TYPE"),
              "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NOTIFICATION");
  });
}

TEST_F(WindowLifecycleTest, IndicatorIsSeeThroughAroundItsPill) {
  run_steps([&] {
    auto pill = open(indicator({860, 962}));
    ASSERT_TRUE(pill && wait_page(*pill));
    const unsigned long pill_id = xid(*pill);
    ASSERT_TRUE(eventually([&] { return viewable(pill_id); }));
    struct Case {
      int x, y;
      bool see_through;
    };
    // The placeholder draws its pill in the middle; the corners are the page's bare background.
    const Case cases[] = {{0, 0, true}, {199, 0, true}, {0, 37, true}, {199, 37, true}, {100, 19, false}};
    std::vector<std::pair<int, int>> points;
    for (const auto& c : cases) points.emplace_back(c.x, c.y);
    // The first frame reaches the window some time after it is mapped; a busy machine takes longer.
    std::optional<std::vector<unsigned>> pixels;
    // A point matches when its alpha being 0 agrees with see_through.
    const auto as_drawn = [&] {
      for (std::size_t i = 0; i < points.size(); ++i)
        if ((((*pixels)[i] >> 24) == 0) != cases[i].see_through) return false;
      return true;
    };
    // The result of eventually is ignored. If the frame never matches, the per-point checks below
    // report the last sample's alpha values.
    eventually([&] { return (pixels = argb_pixels(pill_id, points)) && as_drawn(); });
    // pixels is still nullopt only if every attempt failed to read a depth-32 image.
    ASSERT_TRUE(pixels) << "the indicator has no alpha channel";
    for (std::size_t i = 0; i < points.size(); ++i) {
      const unsigned alpha = (*pixels)[i] >> 24;
      EXPECT_EQ(alpha == 0, cases[i].see_through) << "at " << cases[i].x << "," << cases[i].y << ": alpha " << alpha;
    }
    // This desktop has no compositor, which would show the clear pixels black: the window is cut
    // to its pill.
    std::optional<Extents> shape;
    // Extents narrower than the 200-pixel window mean the shape really cuts it. Full-width extents
    // would not.
    EXPECT_TRUE(eventually([&] { return (shape = bounding_shape(pill_id)) && shape->width < 200; }))
        << "the indicator is not cut to its pill";
    ASSERT_TRUE(shape);
    for (const auto& c : cases) {
      // Half-open bounds: with extents 120x38+40+0, x=199 is outside because 199 >= 160, and x=100
      // is inside.
      const bool inside =
          c.x >= shape->x && c.x < shape->x + shape->width && c.y >= shape->y && c.y < shape->y + shape->height;
      EXPECT_EQ(inside, !c.see_through) << "at " << c.x << "," << c.y;
    }
  });
}

TEST_F(WindowLifecycleTest, WindowsTakeTheirSizeAndPosition) {
  run_steps([&] {
    auto pill = open(indicator({860, 962}));
    ASSERT_TRUE(pill && wait_page(*pill));
    const unsigned long pill_id = xid(*pill);
    // geometry gives "x y width height". The pill must take the builder's 860,962 and its 200×38
    // size.
    EXPECT_TRUE(eventually([&] { return geometry(pill_id) == "860 962 200 38"; })) << geometry(pill_id);
    ASSERT_TRUE(pill->set_position({100, 50}));
    EXPECT_TRUE(eventually([&] { return geometry(pill_id) == "100 50 200 38"; })) << geometry(pill_id);
    ASSERT_TRUE(pill->hide());
    ASSERT_TRUE(pill->show());
    // Showing again must keep the moved position rather than return to the builder's one.
    EXPECT_TRUE(eventually([&] { return viewable(pill_id) && geometry(pill_id) == "100 50 200 38"; }))
        << "shown again somewhere else: " << geometry(pill_id);

    WindowBuilder onboarding = window("onboarding");
    onboarding.inner_size = {520, 600};
    onboarding.centered = true;
    onboarding.resizable = false;
    auto centred = open(onboarding);
    ASSERT_TRUE(centred && wait_page(*centred));
    const unsigned long id = xid(*centred);
    EXPECT_TRUE(eventually([&] {
      std::istringstream in(geometry(id));
      int x = 0, y = 0, width = 0, height = 0;
      in >> x >> y >> width >> height;
      // Centred, give or take the window manager's frame.
      return width == 520 && height == 600 && std::abs(x - 700) < 20 && std::abs(y - 240) < 40;
    })) << geometry(id);

    auto settings = open(window("settings"));
    ASSERT_TRUE(settings && wait_page(*settings));
    const unsigned long settings_id = xid(*settings);
    // For settings only the size is checked; its position is left to the window manager.
    EXPECT_TRUE(eventually([&] { return geometry(settings_id).ends_with(" 500 400"); })) << geometry(settings_id);
  });
}

TEST_F(WindowLifecycleTest, LoopKeepsRunningWithEveryWindowClosed) {
  std::mutex mutex;
  std::vector<std::optional<int>> refused;
  // This callback runs on the loop's thread. It vetoes every exit request and logs its code,
  // nullopt when none was given, under the mutex.
  const auto refuse_exit = [&](RunEvent& event) {
    if (event.kind() != RunEventKind::exit_requested) return;
    event.prevent_exit();
    std::lock_guard lock(mutex);
    refused.push_back(event.exit_code());
  };
  const auto refusals = [&] {
    std::lock_guard lock(mutex);
    return refused.size();
  };
  run_steps(
      [&] {
        // Two windows are opened so that closing the first still leaves one open.
        for (const std::string label : {"settings", "history"}) {
          auto page = open(window(label));
          ASSERT_TRUE(page && wait_page(*page));
        }
        // The user closes one window through the window manager (openbox: Alt+F4), the other
        // is closed by the program.
        auto settings = std::dynamic_pointer_cast<PageWindow>(framework_->get_window("settings"));
        // Settings is focused first so that the Alt+F4 keystroke reaches it.
        ASSERT_TRUE(settings->set_focus());
        const unsigned long settings_id = xid(*settings);
        ASSERT_TRUE(eventually([&] { return active_window() == settings_id; }));
        shell("xdotool key --clearmodifiers alt+F4");
        // A window closed by the window manager drops out of the framework's lookup.
        ASSERT_TRUE(eventually([&] { return framework_->get_window("settings") == nullptr; }))
            << "Alt+F4 did not close";
        // The old handle still exists, but any call on it reports that the window is closed.
        EXPECT_EQ(settings->show().error(), "the window is closed");
        EXPECT_EQ(refusals(), 0u) << "a window is still open";

        ASSERT_TRUE(framework_->get_window("history")->close());
        // Closing the last window asks for an exit without a code. The callback vetoes it, which
        // the count shows.
        ASSERT_TRUE(eventually([&] { return refusals() == 1; })) << "closing the last window asked for no exit";
        EXPECT_EQ(refused.front(), std::nullopt);

        // An explicit request carries its code, 3, and is vetoed the same way.
        framework_->request_exit(3);
        ASSERT_TRUE(eventually([&] { return refusals() == 2; }));
        EXPECT_EQ(refused.back(), 3);

        // Still running: main-thread work goes on, and a closed window can be opened anew.
        EXPECT_TRUE(framework_->primary_monitor());
        auto again = open(window("settings"));
        ASSERT_TRUE(again);
        auto ready = wait_page(*again);
        ASSERT_TRUE(ready);
        // The reopened window loaded its own page, whose hash is "#settings".
        EXPECT_EQ((*ready)["hash"], "#settings");
      },
      refuse_exit);
}

TEST_F(WindowLifecycleTest, ExitRequestLetThroughEndsTheLoopWithItsCode) {
  std::vector<RunEventKind> seen;
  // The request comes from another thread while run blocks this one. The callback vetoes nothing,
  // so the loop ends.
  std::jthread asker([&] { framework_->request_exit(7); });
  // run returns the code given to request_exit.
  const int code = framework_->run([&](RunEvent& event) { seen.push_back(event.kind()); });
  EXPECT_EQ(code, 7);
  // The loop reports ready, then the request, then its own exit, in that order.
  EXPECT_EQ(seen, (std::vector{RunEventKind::ready, RunEventKind::exit_requested, RunEventKind::exit}));
  // With the loop gone, waiting for the main thread fails instead of hanging.
  std::jthread late([&] { EXPECT_EQ(framework_->primary_monitor().error(), "the event loop is not running"); });
}

}  // namespace
}  // namespace quillmere::test
