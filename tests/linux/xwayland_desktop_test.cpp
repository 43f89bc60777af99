// The X11 desktop under XWayland without a virtual keyboard: keys go out only while an X window
// is active; with a native window in front the paste hears that the text waits on the clipboard.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_desktop.hpp"
#include "platform/linux/wayland/xwayland_desktop.hpp"

namespace quillmere {
namespace {

TEST(XWaylandDesktop, SendsThePasteKeysOnlyWhileAnXWindowIsActive) {
  struct Case {
    const char* name;
    std::expected<std::string, DesktopError> frontmost;
    bool sent;
  };
  const Case cases[] = {
      {"an X window in front", std::string("Gedit"), true},
      {"a native window in front", std::string(), false},
      {"a window manager that cannot say", std::unexpected(DesktopError{DesktopError::Kind::failed, "no EWMH"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x11 = std::make_shared<FakeDesktop>();
    x11->set_frontmost(c.frontmost);
    XWaylandDesktop desktop(x11, nullptr);
    const auto sent = desktop.send_paste_keystroke();
    EXPECT_EQ(sent.has_value(), c.sent);
    const auto calls = x11->calls();
    EXPECT_EQ(std::ranges::count(calls, "keystroke"), c.sent ? 1 : 0);
    if (!c.sent) {
      EXPECT_EQ(sent.error().kind, DesktopError::Kind::unavailable);
    }
  }
}

}  // namespace
}  // namespace quillmere
