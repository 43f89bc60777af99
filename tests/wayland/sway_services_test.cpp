// The Wayland services against the test environment's headless sway: the data-control clipboard
// as native programs (wl-copy, wl-paste) and XWayland's (xclip) see it, and the desktop's
// frontmost application, activation and paste keys with native and XWayland GTK windows.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/wayland_desktop.hpp"
#include "platform/linux/wayland/wayland_session.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/wl_clipboard_peer.hpp"
#include "support/desktop/xclip_peer.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string dictated = "Grüße aus Köln — 世界 ✓ ½";

using test::wl_paste;
using test::wl_paste_types;
using test::WlCopyOwner;

class SwayServices : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"SWAY"}));
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "not in the sway test environment (QM_ENV_COMPOSITOR=sway)";
    auto services = open_wayland_services(SessionEnvironment::from_process());
    ASSERT_TRUE(services) << services.error();
    services_ = std::move(*services);
    ASSERT_TRUE(services_.clipboard) << "no data-control clipboard";
    ASSERT_TRUE(services_.desktop) << "no Wayland desktop";
  }

  fs::path write(const std::string& name, const std::string& bytes) const {
    test::write_file(dir_.path() / name, bytes);
    return dir_.path() / name;
  }

  Clipboard& clipboard() { return *services_.clipboard; }
  Desktop& desktop() { return *services_.desktop; }

  test::TempDir dir_;
  WaylandServices services_;
};

TEST_F(SwayServices, TheSessionIsToldApartAndItsProtocolsFound) {
  struct Case {
    SessionEnvironment environment;
    bool wayland;
  };
  const Case cases[] = {
      {{"wayland-1", "wayland", "sway", ""}, true},
      {{"wayland-0", "", "GNOME", ""}, true},
      {{"wayland-0", "x11", "KDE", ""}, false},
      {{"", "wayland", "sway", ""}, false},
      {{"", "x11", "", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.wayland_display + "/" + c.environment.session_type);
    EXPECT_EQ(is_wayland_session(c.environment), c.wayland);
  }
  const auto& choice = services_.choice;
  EXPECT_EQ(choice.desktop, "sway");
  EXPECT_TRUE(choice.virtual_keyboard && choice.data_control && choice.sway_ipc)
      << describe(choice, "quillmere --toggle");
}

// Each kind goes out as one type that native and XWayland programs read byte for byte, and what
// a native program copied comes back as it was, as a snapshot and its restore need.
TEST_F(SwayServices, TheClipboardCarriesTextImagesAndFilesBothWays) {
  const RgbaImage image{2, 1, {200, 10, 20, 255, 30, 40, 250, 128}};
  ASSERT_TRUE(clipboard().open());

  ASSERT_TRUE(clipboard().set_text(dictated));
  EXPECT_EQ(wl_paste_types(), "text/plain;charset=utf-8\n");
  EXPECT_EQ(wl_paste("text/plain;charset=utf-8"), dictated);
  {
    // sway hands the selection to XWayland's programs while one of their windows has the focus,
    // as it has when the paste goes there.
    test::ScopedEnv x11("GDK_BACKEND", "x11");
    test::PasteTarget x_window("qm-x-editor", "QmXEditor");
    ASSERT_TRUE(x_window.wait_until_focused());
    EXPECT_TRUE(test::eventually([&] { return test::xclip_out("UTF8_STRING") == dictated; }))
        << "XWayland's programs did not get the text: " << test::xclip_out("UTF8_STRING");
  }
  EXPECT_EQ(clipboard().get_text(), dictated) << "our own selection did not come back";

  ASSERT_TRUE(clipboard().set_image(image));
  EXPECT_EQ(test::decode_png(wl_paste("image/png")), image);
  ASSERT_TRUE(clipboard().set_files(std::vector<fs::path>{"/tmp/report 1.pdf", "/tmp/b"}));
  EXPECT_EQ(wl_paste("text/uri-list"), "file:///tmp/report%201.pdf\r\nfile:///tmp/b\r\n");

  {
    WlCopyOwner copied("text/plain;charset=utf-8", write("text", "line one\r\nline two\t"));
    ASSERT_TRUE(copied.wait_until_owner());
    EXPECT_EQ(clipboard().get_text(), "line one\r\nline two\t");
    EXPECT_FALSE(clipboard().get_image());
  }
  {
    ASSERT_TRUE(clipboard().set_image(image));  // the PNG bytes of a picture, as a native program holds them
    const auto png = wl_paste("image/png");
    WlCopyOwner copied("image/png", write("picture.png", png));
    ASSERT_TRUE(copied.wait_until_owner());
    EXPECT_EQ(clipboard().get_image(), image);
    EXPECT_FALSE(clipboard().get_text());
  }
  {
    WlCopyOwner copied("text/uri-list", write("uris", "# copied\r\nfile:///tmp/report%201.pdf\r\n"));
    ASSERT_TRUE(copied.wait_until_owner());
    EXPECT_EQ(clipboard().get_files(), (std::vector<fs::path>{"/tmp/report 1.pdf"}));
  }
}

// A GTK window with the focus, native or XWayland's: the desktop names it (a native window by
// its app id, an X one by its WM_CLASS class), brings it back when another took the focus, and
// the virtual keyboard's Ctrl+V pastes the clipboard into it.
TEST_F(SwayServices, ThePasteKeysReachTheWindowInFront) {
  struct Case {
    const char* backend;
    const char* editor;
    const char* other;
  };
  const Case cases[] = {{"wayland", "qm-editor", "qm-other"}, {"x11", "QmEditor", "QmOther"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    test::ScopedEnv backend("GDK_BACKEND", c.backend);
    test::PasteTarget editor("qm-editor", "QmEditor");
    ASSERT_TRUE(editor.wait_until_focused());
    ASSERT_TRUE(test::eventually([&] { return desktop().frontmost_app_name() == c.editor; }))
        << desktop().frontmost_app_name().value_or("<error>");
    test::PasteTarget other("qm-other", "QmOther");
    ASSERT_TRUE(other.wait_until_focused());
    ASSERT_TRUE(test::eventually([&] { return desktop().frontmost_app_name() == c.other; }));

    ASSERT_TRUE(desktop().activate_app(c.editor));
    EXPECT_TRUE(test::eventually([&] { return desktop().frontmost_app_name() == c.editor; }));
    // XWayland hands the keyboard over a moment after sway: the paste waits for that too.
    ASSERT_TRUE(editor.wait_until_focused()) << "the activated window never got the keyboard";
    EXPECT_EQ(desktop().activate_app("qm-nobody").error().kind, DesktopError::Kind::failed);

    ASSERT_TRUE(clipboard().set_text(dictated));
    ASSERT_TRUE(desktop().send_paste_keystroke());
    EXPECT_EQ(editor.wait_for_text(dictated), dictated);
    EXPECT_EQ(other.wait_for_text("", 300ms), "") << "the window behind got the paste";
    // A second paste types into the same window again: the keyboard stays for the process's life.
    ASSERT_TRUE(desktop().send_paste_keystroke());
    EXPECT_EQ(editor.wait_for_text(dictated + dictated), dictated + dictated);
  }
}

// A terminal emulator takes Ctrl+V as a literal: the text arrives only with its own paste keys.
TEST_F(SwayServices, ANativeTerminalEmulatorGetsItsOwnPasteKeys) {
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  const auto typed = dir_.path() / "typed";
  // Raw mode: cat gets each byte as it comes, without waiting for a line end.
  const auto shell = write("cat.sh", "stty raw -echo\nexec cat > '" + typed.string() + "'\n");
  test::ChildProcess terminal({"lxterminal", "--no-remote", "-e", "sh " + shell.string()}, true);
  ASSERT_TRUE(test::eventually([&] { return desktop().frontmost_app_name() == "lxterminal"; }, 10s))
      << "the terminal's window did not get the focus: " << desktop().frontmost_app_name().value_or("<error>");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(typed); }, 10s)) << "the terminal's shell did not start";
  std::this_thread::sleep_for(300ms);  // the shell sets raw mode before cat starts reading

  ASSERT_TRUE(clipboard().set_text(dictated));
  ASSERT_TRUE(desktop().send_paste_keystroke());
  std::string arrived;
  EXPECT_TRUE(test::eventually([&] { return (arrived = test::read_file(typed)) == dictated; }, 5s))
      << "the terminal got: " << arrived;
}

// What the paste is told when no keys can be sent: the session offers no virtual keyboard, or
// the compositor refused it; both leave the text on the clipboard for the user to paste.
TEST(WaylandDesktop, AKeyboardThatCouldNotBeMadeIsReportedByItsReason) {
  using Failure = WaylandVirtualKeyboard::Failure;
  struct Case {
    Failure failure;
    DesktopError::Kind kind;
  };
  const Case cases[] = {
      {Failure::unavailable, DesktopError::Kind::unavailable},
      {Failure::refused, DesktopError::Kind::refused},
      {Failure::failed, DesktopError::Kind::failed},
  };
  for (const auto& c : cases) {
    WaylandDesktop desktop(std::unexpected(WaylandVirtualKeyboard::Error{c.failure, "why"}), std::nullopt);
    const auto sent = desktop.send_paste_keystroke();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, c.kind);
    EXPECT_NE(sent.error().message.find("why"), std::string::npos) << sent.error().message;
    EXPECT_EQ(desktop.frontmost_app_name().error().kind, DesktopError::Kind::unavailable);
  }
}

}  // namespace
}  // namespace quillmere
