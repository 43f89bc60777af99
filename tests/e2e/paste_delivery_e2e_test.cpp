// Delivery of a transcription on the virtual desktop: the real clipboard, the X11 desktop with
// its XTest paste, and GTK windows of other processes that receive the text. The backend
// answer and the other engine services are fakes. What the user had copied is checked from
// another process with xclip.

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "paste/paste.hpp"
#include "platform/linux/gtk/gtk_system_clipboard.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "state_machine/state_machine_pipeline.hpp"
#include "support/desktop/gtk_loop_fixture.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/xclip_peer.hpp"
#include "support/eventually.hpp"
#include "support/flow_support.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {
namespace {

using quillmere::test::PasteTarget;
using quillmere::test::xclip_out;
using quillmere::test::XclipOwner;

const std::string dictated = "Grüße aus Köln — 世界 ✓ ½";

// The program's desktop, with one more step after each paste keystroke: once the target has
// taken the text (`pasted` waits for that: it reads the clipboard on its own time), another
// application copies something, well within the wait before the restore.
class CopyAfterPaste final : public Desktop {
 public:
  CopyAfterPaste(std::filesystem::path copied, std::function<void()> pasted)
      : copied_(std::move(copied)), pasted_(std::move(pasted)) {}
  std::expected<std::string, DesktopError> frontmost_app_name() override { return desktop_->frontmost_app_name(); }
  std::expected<void, DesktopError> activate_app(std::string_view app_name) override {
    return desktop_->activate_app(app_name);
  }
  std::expected<void, DesktopError> send_paste_keystroke() override {
    auto sent = desktop_->send_paste_keystroke();
    pasted_();
    copier_ = std::make_unique<XclipOwner>("UTF8_STRING", copied_);
    if (!copier_->wait_until_owner()) ADD_FAILURE() << "xclip did not take the clipboard";
    return sent;
  }

 private:
  std::unique_ptr<X11Desktop> desktop_ = X11Desktop::open();
  std::filesystem::path copied_;
  std::function<void()> pasted_;
  std::unique_ptr<XclipOwner> copier_;
};

class DesktopDelivery : public test::GtkLoopTest {
 protected:
  void SetUp() override {
    GtkLoopTest::SetUp();
    app_.app->services.clipboard = std::make_shared<GtkSystemClipboard>();
    app_.app->services.desktop = X11Desktop::open();
  }
  void TearDown() override {
    EXPECT_TRUE(test::eventually([&] { return app_.app.use_count() == 2; })) << "a task of the app is still running";
    GtkLoopTest::TearDown();
  }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    return dir_.path() / name;
  }

  // One transcription that the backend answers with `dictated`, from the Transcribing state.
  std::expected<void, std::string> transcribe(bool to_original_window) {
    auto settings = AppSettings::defaults();
    settings.auto_paste = true;
    settings.paste_to_original_window = to_original_window;
    settings.history_enabled = false;
    app_.save_settings(settings);
    app_.state().state_machine->handle(StateMachineCommand::toggle());
    app_.state().state_machine->handle(StateMachineCommand::toggle());
    app_.http->push_response(200, nlohmann::json{{"text", dictated}}.dump());
    const auto wav = dir_.path() / "speech.wav";
    write_tone_wav(wav, 1.0, 1.0);
    return state_machine::run_transcription_pipeline(app_.handle, app_.state(), wav);
  }

  quillmere::test::TempDir dir_;
  FakeApp app_{dir_.path()};
};

TEST_F(DesktopDelivery, TheTextLandsInTheFrontmostWindowAndTheCopiedImageComesBack) {
  const RgbaImage image{2, 1, {200, 10, 20, 255, 30, 40, 250, 128}};
  quillmere::test::save_png(image, dir_.path() / "copied.png");
  run_steps([&] {
    XclipOwner copied("image/png", dir_.path() / "copied.png");
    ASSERT_TRUE(copied.wait_until_owner());
    PasteTarget target("qm-editor", "QmEditor");
    ASSERT_TRUE(target.wait_until_focused());

    ASSERT_TRUE(transcribe(false));
    EXPECT_EQ(target.wait_for_text(dictated), dictated);
    target.screenshot("paste-frontmost");
    EXPECT_EQ(app_.handle.desktop().frontmost_app_name(), "QmEditor");
    EXPECT_EQ(quillmere::test::decode_png(xclip_out("image/png")), image);
  });
}

TEST_F(DesktopDelivery, TheRememberedWindowGetsTheTextWhileAnotherIsFrontmost) {
  const std::string uri_list = "file:///tmp/report%201.pdf\r\n";
  run_steps([&] {
    XclipOwner copied("text/uri-list", write("uris", uri_list));
    ASSERT_TRUE(copied.wait_until_owner());
    PasteTarget remembered("qm-notes", "QmNotes");
    ASSERT_TRUE(remembered.wait_until_focused());
    // As the start of a recording does, once the window manager has made it the active window.
    ASSERT_TRUE(test::eventually([&] { return paste::get_active_app_name(app_.handle) == "QmNotes"; }));
    app_.state().set_active_app("QmNotes");
    PasteTarget frontmost("qm-browser", "QmBrowser");
    ASSERT_TRUE(frontmost.wait_until_focused());

    ASSERT_TRUE(transcribe(true));
    EXPECT_EQ(remembered.wait_for_text(dictated), dictated);
    remembered.screenshot("paste-remembered");
    EXPECT_EQ(frontmost.wait_for_text("", 300ms), "") << "the frontmost window got the paste";
    EXPECT_EQ(xclip_out("text/uri-list"), uri_list);
  });
}

TEST_F(DesktopDelivery, AClipboardChangedWithinTheWaitIsNotRestored) {
  std::optional<PasteTarget> target;
  std::string pasted;
  app_.app->services.desktop = std::make_shared<CopyAfterPaste>(write("copied", "copied meanwhile"),
                                                                [&] { pasted = target->wait_for_text(dictated); });
  run_steps([&] {
    XclipOwner before("UTF8_STRING", write("before", "what the user had"));
    ASSERT_TRUE(before.wait_until_owner());
    target.emplace("qm-editor", "QmEditor");
    ASSERT_TRUE(target->wait_until_focused());

    ASSERT_TRUE(transcribe(false));
    EXPECT_EQ(pasted, dictated);
    EXPECT_EQ(xclip_out("UTF8_STRING"), "copied meanwhile");
  });
  app_.app->services.desktop.reset();  // stops the copier
}

// A desktop that cannot type (here: no X server where it looks) pastes nothing and says so; the
// dictated text stays on the clipboard, where no restore takes it away.
TEST_F(DesktopDelivery, WhenNoKeystrokeCanBeSentTheTextStaysOnTheClipboardToPasteByHand) {
  app_.app->services.desktop = X11Desktop::open(":9999");
  run_steps([&] {
    XclipOwner before("UTF8_STRING", write("before", "what the user had"));
    ASSERT_TRUE(before.wait_until_owner());
    PasteTarget target("qm-editor", "QmEditor");
    ASSERT_TRUE(target.wait_until_focused());
    app_.state().set_active_app("QmEditor");

    EXPECT_EQ(transcribe(true),
              std::unexpected("Text copied to clipboard. Paste manually with Ctrl+V. Auto-paste needs an X server with "
                              "the XTest extension, on a trusted connection (ssh -Y rather than ssh -X)."));
    EXPECT_EQ(target.wait_for_text("", 400ms), "");
    EXPECT_EQ(xclip_out("UTF8_STRING"), dictated);
  });
}

// A terminal emulator takes Ctrl+V as a literal: the text arrives only with its own paste keys.
TEST_F(DesktopDelivery, ATerminalEmulatorGetsItsOwnPasteKeystroke) {
  const auto typed = dir_.path() / "typed";
  // Raw mode: cat gets each byte as it comes, without waiting for a line end.
  const auto shell = write("cat.sh", "stty raw -echo\nexec cat > '" + typed.string() + "'\n");
  run_steps([&] {
    ChildProcess terminal({"lxterminal", "--no-remote", "-e", "sh " + shell.string()}, true);
    ASSERT_TRUE(test::eventually(
        [&] {
          auto name = app_.handle.desktop().frontmost_app_name();
          return name && name->starts_with("Lxterminal");
        },
        10s))
        << "the terminal's window did not become active";
    std::this_thread::sleep_for(300ms);  // the shell sets raw mode before cat starts reading

    ASSERT_TRUE(transcribe(false));
    std::string arrived;
    EXPECT_TRUE(test::eventually(
        [&] {
          std::ostringstream bytes;
          bytes << std::ifstream(typed, std::ios::binary).rdbuf();
          arrived = bytes.str();
          return arrived == dictated;
        },
        5s))
        << "the terminal got: " << arrived;
  });
}

}  // namespace
}  // namespace quillmere::test
