#include <chrono>

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_desktop.hpp"
#include "paste/paste.hpp"
#include "support/log_capture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopError::Kind;

DesktopError error(Kind kind, std::string message) { return {kind, std::move(message)}; }

// The desktop's calls less the questions of which application is frontmost.
std::vector<std::string> without_frontmost(std::vector<std::string> calls) {
  std::erase(calls, "frontmost");
  return calls;
}

class PasteTest : public testing::Test {
 protected:
  PasteTest() {
    app_->services.clipboard = clipboard_;
    use_new_desktop();
  }
  AppHandle app() const { return AppHandle(app_); }
  void use_new_desktop() {
    desktop_ = std::make_shared<FakeDesktop>();
    app_->services.desktop = desktop_;
  }

  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeDesktop> desktop_;
};

TEST_F(PasteTest, SetClipboardReplacesTheContentOrSaysWhyNot) {
  ASSERT_TRUE(paste::set_clipboard(app(), "héllo"));
  EXPECT_EQ(clipboard_->content(), (FakeClipboard::Content{"héllo", std::nullopt, std::nullopt}));

  clipboard_->fail_writes("no owner");
  EXPECT_EQ(paste::set_clipboard(app(), "x").error(), "Failed to set clipboard: no owner");
  clipboard_->fail_open("no display");
  EXPECT_EQ(paste::set_clipboard(app(), "x").error(), "Clipboard error: no display");
}

TEST_F(PasteTest, ActiveAppNameIsTheDesktopsFrontmostTrimmed) {
  struct Case {
    std::expected<std::string, DesktopError> answer;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"  Firefox\n", "Firefox"},
      {"\u00a0\n", std::unexpected("No frontmost application found")},
      {"", std::unexpected("No frontmost application found")},
      {std::unexpected(error(Kind::unavailable, "No window manager.")),
       std::unexpected("Frontmost application unknown: No window manager.")},
      {std::unexpected(error(Kind::failed, "gone")), std::unexpected("Frontmost application unknown: gone")},
  };
  for (const auto& c : cases) {
    desktop_->set_frontmost(c.answer);
    EXPECT_EQ(paste::get_active_app_name(app()), c.expected);
  }
  EXPECT_EQ(desktop_->calls(), std::vector<std::string>(std::size(cases), "frontmost"));
}

TEST_F(PasteTest, PasteActivatesTheTargetUnlessItIsThisProgram) {
  struct Case {
    std::string name;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {" Text Editor\n", {"activate Text Editor", "keystroke"}},
      {"say \"hi\\\"", {"activate say \"hi\\\"", "keystroke"}},
      {"QuillMere", {"keystroke"}},
      {"quillmere ", {"keystroke"}},
      {"quillmere2", {"activate quillmere2", "keystroke"}},
      {"", {"keystroke"}},
  };
  for (const auto& c : cases) {
    use_new_desktop();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(paste::paste_to_active_app(app(), c.name)) << c.name;
    EXPECT_EQ(without_frontmost(desktop_->calls()), c.calls) << c.name;
    // The fake's frontmost application is none of these, so the keystroke waits the whole time.
    EXPECT_GE(desktop_->call_times().back() - started, 220ms) << c.name;
  }
}

// The keystroke goes as soon as the target is frontmost; while another application is, or the
// desktop cannot tell, it waits 220 ms for the window manager to switch.
TEST_F(PasteTest, TheKeystrokeWaitsUntilTheTargetIsFrontmost) {
  struct Case {
    std::expected<std::string, DesktopError> frontmost;
    bool waits;
  };
  const Case cases[] = {
      {"Text Editor", false},
      {" Text Editor\n", false},
      {"Terminal", true},
      {"", true},
      {std::unexpected(error(Kind::unavailable, "no window manager")), true},
  };
  for (const auto& c : cases) {
    use_new_desktop();
    desktop_->set_frontmost(c.frontmost);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(paste::paste_to_active_app(app(), "Text Editor"));
    const auto calls = desktop_->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "activate Text Editor");
    EXPECT_EQ(calls.back(), "keystroke");
    if (c.waits) {
      EXPECT_GE(desktop_->call_times().back() - started, 220ms) << calls.size();
    } else {
      EXPECT_EQ(calls, (std::vector<std::string>{"activate Text Editor", "frontmost", "keystroke"}));
    }
  }
}

TEST_F(PasteTest, AFailedActivationOnlyWarns) {
  struct Case {
    DesktopError error;
    std::string warning;
  };
  const Case cases[] = {
      {error(Kind::failed, "no window of an application named \"Gone\" is open"),
       "warning: app activation failed (non-fatal): no window of an application named \"Gone\" is open"},
      {error(Kind::unavailable, "No window list."), "warning: app activation failed (non-fatal): No window list."},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    use_new_desktop();
    desktop_->set_activation(std::unexpected(c.error));
    EXPECT_TRUE(paste::paste_to_active_app(app(), "Gone"));
    EXPECT_EQ(without_frontmost(desktop_->calls()), (std::vector<std::string>{"activate Gone", "keystroke"}));
    EXPECT_EQ(log.lines(), std::vector{c.warning});
  }
}

// A failed keystroke is tried once more after 80 ms; one that cannot be sent at all is not. When
// none could be sent the text is on the clipboard, and the user is told so.
TEST_F(PasteTest, PasteRetriesOnceAndTellsAMissingWayToTypeApart) {
  using Answer = FakeDesktop::Answer;
  const auto manual = [](std::string why) {
    return std::unexpected("Text copied to clipboard. Paste manually with Ctrl+V. " + std::move(why));
  };
  const auto fails = [](Kind kind, std::string message) -> Answer {
    return std::unexpected(error(kind, std::move(message)));
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // first try, then the retry
    std::expected<void, std::string> expected;
  };
  const Case cases[] = {
      {"first try succeeds", {Answer{}}, {}},
      {"retry succeeds", {fails(Kind::failed, "x"), Answer{}}, {}},
      {"retry after a refusal succeeds", {fails(Kind::refused, "No."), Answer{}}, {}},
      {"both fail",
       {fails(Kind::failed, "x"), fails(Kind::failed, "error 8")},
       std::unexpected("Paste failed: error 8")},
      {"refused on the retry",
       {fails(Kind::failed, "x"), fails(Kind::refused, "Not allowed.")},
       manual("Not allowed.")},
      {"refused twice", {fails(Kind::refused, "No."), fails(Kind::refused, "Not allowed.")}, manual("Not allowed.")},
      {"no way to type, not retried", {fails(Kind::unavailable, "Needs XTest.")}, manual("Needs XTest.")},
      {"gone on the retry",
       {fails(Kind::failed, "x"), fails(Kind::unavailable, "Needs XTest.")},
       manual("Needs XTest.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    use_new_desktop();
    for (const auto& answer : c.answers) desktop_->answer_keystroke(answer);
    EXPECT_EQ(paste::paste_to_active_app(app(), ""), c.expected);
    const auto at = desktop_->call_times();
    ASSERT_EQ(at.size(), c.answers.size());
    if (at.size() == 2) {
      EXPECT_GE(at[1] - at[0], 80ms);
    }
    const bool manual_paste = !c.expected && c.expected.error().starts_with("Text copied");
    EXPECT_EQ(log.lines(), manual_paste ? std::vector<std::string>{"warning: auto-paste not possible — text is in "
                                                                   "clipboard: " +
                                                                   c.answers.back().error().message}
                                        : std::vector<std::string>{});
  }
}

TEST_F(PasteTest, ClipboardStillOursComparesLineEndsAside) {
  struct Case {
    std::optional<std::string> clipboard;
    std::string expected;
    bool ours;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n", true},
      {"one\ntwo", "one\r\ntwo", true},
      {"text ", "text", false},
      {"Text", "text", false},
      {std::nullopt, "text", false},
  };
  for (const auto& c : cases) {
    clipboard_->put({c.clipboard, std::nullopt, std::nullopt});
    EXPECT_EQ(paste::clipboard_still_ours(app(), c.expected), c.ours) << c.expected;
  }
  clipboard_->put({"text", std::nullopt, std::nullopt});
  clipboard_->fail_open("no display");
  EXPECT_FALSE(paste::clipboard_still_ours(app(), "text"));
}

TEST_F(PasteTest, SnapshotTakesTheFirstKindThatIsThereAndRestoresIt) {
  const RgbaImage image{1, 1, {1, 2, 3, 4}};
  const std::vector<std::filesystem::path> files{"/tmp/a b.txt", "/tmp/c"};
  struct Case {
    const char* name;
    FakeClipboard::Content before;
    std::string log_line;
    FakeClipboard::Content restored;
  };
  const Case cases[] = {
      {"files and text",
       {"a b.txt", std::nullopt, files},
       "debug: clipboard snapshot: file list (2 items)",
       {std::nullopt, std::nullopt, files}},
      {"image and text",
       {"pixels", image, std::nullopt},
       "debug: clipboard snapshot: image (1x1)",
       {std::nullopt, image, std::nullopt}},
      {"text, counted in bytes",
       {"héllo", std::nullopt, std::nullopt},
       "debug: clipboard snapshot: text (6 chars)",
       {"héllo", std::nullopt, std::nullopt}},
      {"an empty text",
       {"", std::nullopt, std::nullopt},
       "debug: clipboard snapshot: unsupported or empty",
       {"pasted", std::nullopt, std::nullopt}},
      {"an empty file list",
       {std::nullopt, std::nullopt, std::vector<std::filesystem::path>{}},
       "debug: clipboard snapshot: unsupported or empty",
       {"pasted", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    clipboard_->put(c.before);
    auto snapshot = paste::capture_clipboard_snapshot(app());
    EXPECT_EQ(clipboard_->content(), c.before) << "a snapshot only reads";
    EXPECT_EQ(log.lines(), std::vector{c.log_line});
    clipboard_->put({"pasted", std::nullopt, std::nullopt});
    ASSERT_TRUE(paste::restore_clipboard_snapshot(app(), std::move(snapshot)));
    EXPECT_EQ(clipboard_->content(), c.restored);
  }
}

TEST_F(PasteTest, SnapshotAndRestoreFailures) {
  {
    test::LogCapture log;
    clipboard_->fail_open("no display");
    EXPECT_TRUE(std::holds_alternative<ClipboardSnapshot::Empty>(paste::capture_clipboard_snapshot(app()).content));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning: clipboard snapshot: failed to open: no display"});
    EXPECT_EQ(paste::restore_clipboard_snapshot(app(), {}).error(), "Clipboard error: no display");
    clipboard_->fail_open(std::nullopt);
  }
  struct Case {
    ClipboardSnapshot snapshot;
    std::string error;
  };
  const Case cases[] = {
      {{ClipboardSnapshot::Files{{"/tmp/a"}}}, "Failed to restore file list: denied"},
      {{ClipboardSnapshot::Image{1, 1, {0, 0, 0, 0}}}, "Failed to restore image: denied"},
      {{ClipboardSnapshot::Text{"t"}}, "Failed to restore text: denied"},
  };
  clipboard_->fail_writes("denied");
  for (const auto& c : cases) EXPECT_EQ(paste::restore_clipboard_snapshot(app(), c.snapshot).error(), c.error);
  // Restoring nothing writes nothing and so cannot fail a write.
  EXPECT_TRUE(paste::restore_clipboard_snapshot(app(), {}));
}

}  // namespace
}  // namespace quillmere
