#include <chrono>

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_script_runner.hpp"
#include "paste/paste.hpp"
#include "paste/paste_scripts.hpp"
#include "support/log_capture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Result = FakeScriptRunner::Result;

const std::string automation_text =
    "Text copied to clipboard. Paste manually with Cmd+V. To enable auto-paste, allow Quillmere to control "
    "System Events in System Settings → Privacy & Security → Automation.";

class PasteTest : public testing::Test {
 protected:
  PasteTest() {
    app_->services.clipboard = clipboard_;
    app_->services.scripts = scripts_;
  }
  AppHandle app() const { return AppHandle(app_); }

  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeScriptRunner> scripts_ = std::make_shared<FakeScriptRunner>();
};

TEST_F(PasteTest, SetClipboardReplacesTheContentOrSaysWhyNot) {
  ASSERT_TRUE(paste::set_clipboard(app(), "héllo"));
  EXPECT_EQ(clipboard_->content(), (FakeClipboard::Content{"héllo", std::nullopt, std::nullopt}));

  clipboard_->fail_writes("no owner");
  EXPECT_EQ(paste::set_clipboard(app(), "x").error(), "Failed to set clipboard: no owner");
  clipboard_->fail_open("no display");
  EXPECT_EQ(paste::set_clipboard(app(), "x").error(), "Clipboard error: no display");
}

TEST_F(PasteTest, ActiveAppNameFromTheFrontmostScript) {
  struct Case {
    Result answer;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {FakeScriptRunner::exited(0, "  Firefox\n"), "Firefox"},
      {FakeScriptRunner::exited(0, "\u00a0\n"), std::unexpected("No frontmost application found")},
      {FakeScriptRunner::exited(1, "", " no window\n"), std::unexpected("osascript error:  no window\n")},
      {FakeScriptRunner::killed("killed"), std::unexpected("osascript error: killed")},
      {std::unexpected("No such file"), std::unexpected("osascript failed: No such file")},
  };
  for (const auto& c : cases) {
    scripts_->answer(c.answer);
    EXPECT_EQ(paste::get_active_app_name(app()), c.expected);
  }
  for (const auto& script : scripts_->scripts()) EXPECT_EQ(script, frontmost_app_script);
}

TEST_F(PasteTest, PasteActivatesTheTargetUnlessItIsThisProgram) {
  struct Case {
    std::string name;
    std::vector<std::string> scripts;
  };
  const std::string paste(paste_script);
  const Case cases[] = {
      {" Text Editor\n", {activate_script("Text Editor"), paste}},
      {"say \"hi\\\"", {"tell application \"say \\\"hi\\\\\\\"\" to activate", paste}},
      {"QuillMere", {paste}},
      {"quillmere ", {paste}},
      {"quillmere2", {activate_script("quillmere2"), paste}},
      {"", {paste}},
  };
  for (const auto& c : cases) {
    scripts_ = std::make_shared<FakeScriptRunner>();
    app_->services.scripts = scripts_;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(paste::paste_to_active_app(app(), c.name)) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 220ms);
    EXPECT_EQ(scripts_->scripts(), c.scripts) << c.name;
  }
}

TEST_F(PasteTest, AFailedActivationOnlyWarns) {
  test::LogCapture log;
  scripts_->answer(FakeScriptRunner::exited(1, "", "  not running\n"));
  EXPECT_TRUE(paste::paste_to_active_app(app(), "Gone"));
  EXPECT_TRUE(log.has("warning: app activation failed (non-fatal): not running"));

  scripts_->answer(std::unexpected("spawn failed"));
  EXPECT_TRUE(paste::paste_to_active_app(app(), "Gone"));
  EXPECT_EQ(log.count_starting("warning: app activation failed"), 1u);
}

TEST_F(PasteTest, PasteRetriesOnceAndTellsAnAutomationRefusalApart) {
  struct Case {
    const char* name;
    std::vector<Result> answers;  // first try, then the retry
    std::expected<void, std::string> expected;
    bool warns;
  };
  const auto fails = [](std::string stderr_text) { return FakeScriptRunner::exited(1, "", std::move(stderr_text)); };
  const Case cases[] = {
      {"retry succeeds", {fails("1002 on the first try"), FakeScriptRunner::exited(0)}, {}, false},
      {"error 1002", {fails("x"), fails("execution error: (-1002)\n")}, std::unexpected(automation_text), true},
      {"Russian refusal", {fails("x"), fails("доступ не разрешен")}, std::unexpected(automation_text), true},
      {"not permitted",
       {fails("x"), fails("is not permitted to send keystrokes")},
       std::unexpected(automation_text),
       true},
      {"capital Not", {fails("x"), fails(" Not permitted \n")}, std::unexpected("Paste failed: Not permitted"), false},
      {"killed",
       {fails("x"), FakeScriptRunner::killed("terminated")},
       std::unexpected("Paste failed: terminated"),
       false},
      {"first spawn fails",
       {std::unexpected("no osascript")},
       std::unexpected("osascript paste failed: no osascript"),
       false},
      {"retry spawn fails",
       {fails("x"), std::unexpected("no osascript")},
       std::unexpected("osascript paste retry failed: no osascript"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    scripts_ = std::make_shared<FakeScriptRunner>();
    app_->services.scripts = scripts_;
    for (const auto& answer : c.answers) scripts_->answer(answer);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(paste::paste_to_active_app(app(), ""), c.expected);
    // 220 ms before the first try, and 80 ms more before a retry.
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.answers.size() == 2 ? 300ms : 220ms);
    EXPECT_EQ(scripts_->scripts().size(), c.answers.size());
    EXPECT_EQ(log.has("warning: paste blocked by Automation permission — text is in clipboard"), c.warns);
    if (c.expected) {
      EXPECT_TRUE(log.lines().empty());
    }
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
