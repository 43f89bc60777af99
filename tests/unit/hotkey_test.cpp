/*
 * Tests HotkeyManager's functions for registering, updating, probing and unregistering its three
 * keys: record, push-to-talk and cancel. The tests run against a FakeApp whose fake
 * global-shortcut service records each call and can be told to refuse a key or fail the next
 * unregister. registered() reports keys through to_string, so expected values use normalized
 * spellings. FlowHotkeys then presses and releases the registered keys and counts the flow tasks
 * each event spawns.
 */
#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "hotkey/hotkey.hpp"
#include "support/flow_support.hpp"
#include "support/hotkey_tasks.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {
namespace {

// Dereferences the parse result unchecked, so it is only given texts known to parse.
Accelerator key(std::string_view text) { return *parse_accelerator(text); }

class HotkeyManagerTest : public testing::Test {
 protected:
  AppHandle app() const { return fake_.handle; }
  std::vector<std::string> registered() const {
    std::vector<std::string> keys;
    for (const auto& accelerator : fake_.shortcuts->registered()) keys.push_back(accelerator.to_string());
    return keys;
  }

  quillmere::test::TempDir dir_;
  FakeApp fake_{dir_.path()};
};

TEST_F(HotkeyManagerTest, RegisterTextsNameTheKeyAndTheService) {
  using Register = std::expected<void, std::string> (*)(const AppHandle&, std::string_view);
  struct Case {
    Register operation;
    std::string invalid;
    std::string refused;
  };
  // All three register functions share one shape, differing only in the words naming the key in
  // their error texts.
  const Case cases[] = {
      {HotkeyManager::register_hotkey, "Invalid shortcut 'Ctrl+Bogus': unknown key 'Bogus'",
       "Failed to register shortcut: held by another client"},
      {HotkeyManager::register_ptt, "Invalid PTT shortcut 'Ctrl+Bogus': unknown key 'Bogus'",
       "Failed to register PTT shortcut: held by another client"},
      {HotkeyManager::register_cancel, "Invalid cancel shortcut 'Ctrl+Bogus': unknown key 'Bogus'",
       "Failed to register cancel shortcut: held by another client"},
  };
  fake_.shortcuts->refuse(key("Alt+X"), "held by another client");
  for (const auto& c : cases) {
    // Parse errors quote the text as given and append the parser's reason; refusals carry the
    // service's reason.
    EXPECT_EQ(c.operation(app(), "Ctrl+Bogus").error(), c.invalid);
    EXPECT_EQ(c.operation(app(), "Alt+X").error(), c.refused);
  }
  // Neither kind of failure leaves a registration behind.
  EXPECT_TRUE(registered().empty());
  ASSERT_TRUE(HotkeyManager::register_hotkey(app(), "ctrl+shift+space"));
  EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+Space"});
}

TEST_F(HotkeyManagerTest, UpdateRollsBackToTheOldKey) {
  ASSERT_TRUE(HotkeyManager::register_hotkey(app(), "Ctrl+Shift+Space"));
  EXPECT_EQ(HotkeyManager::update(app(), "Ctrl+Shift+Space", "").error(), "Invalid shortcut '': the shortcut is empty");
  // A new key that fails to parse leaves the old key registered.
  EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+Space"});

  fake_.shortcuts->refuse(key("Alt+X"), "taken");
  EXPECT_EQ(HotkeyManager::update(app(), "Ctrl+Shift+Space", "Alt+X").error(), "Failed to register shortcut: taken");
  // A refused new key also leaves the old key in place.
  EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+Space"});

  ASSERT_TRUE(HotkeyManager::update(app(), "Ctrl+Shift+Space", "Alt+R"));
  EXPECT_EQ(registered(), std::vector<std::string>{"Alt+R"});
  // An old key that no longer parses or is not registered is simply passed over.
  ASSERT_TRUE(HotkeyManager::update(app(), "Ctrl+Bogus", "Alt+S"));
  // Alt+R stays because only the named old key is ever unregistered.
  EXPECT_EQ(registered(), (std::vector<std::string>{"Alt+R", "Alt+S"}));
}

TEST_F(HotkeyManagerTest, UpdatePushToTalk) {
  ASSERT_TRUE(HotkeyManager::update_ptt(app(), "", ""));
  // Empty old and new keys mean nothing to do, and the service is never called.
  EXPECT_TRUE(fake_.shortcuts->calls().empty());

  ASSERT_TRUE(HotkeyManager::update_ptt(app(), "", "F13"));
  EXPECT_EQ(registered(), std::vector<std::string>{"F13"});
  fake_.shortcuts->refuse(key("F14"), "taken");
  EXPECT_EQ(HotkeyManager::update_ptt(app(), "F13", "F14").error(), "Failed to register PTT shortcut: taken");
  EXPECT_EQ(registered(), std::vector<std::string>{"F13"});
  // An empty new key only unregisters the old one.
  ASSERT_TRUE(HotkeyManager::update_ptt(app(), "F13", ""));
  EXPECT_TRUE(registered().empty());
}

TEST_F(HotkeyManagerTest, ValidateAvailableLeavesNothingBehind) {
  ASSERT_TRUE(HotkeyManager::register_hotkey(app(), "Ctrl+Shift+Space"));
  // The probe registers and unregisters Alt+V, so the registration list is left unchanged.
  ASSERT_TRUE(HotkeyManager::validate_available(app(), "Alt+V"));
  EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+Space"});

  EXPECT_EQ(HotkeyManager::validate_available(app(), "Ctrl+Shift+Space").error(),
            "Failed to register shortcut: Ctrl+Shift+Space is already registered");
  EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+Space"});
  EXPECT_EQ(HotkeyManager::validate_available(app(), "Shift+").error(),
            "Invalid shortcut 'Shift+': the shortcut has no key after its last '+'");
  fake_.shortcuts->fail_next_unregister("gone");
  // A failed unregister after a successful probe is reported as an error.
  EXPECT_EQ(HotkeyManager::validate_available(app(), "Alt+V").error(), "Failed to unregister shortcut: gone");
}

TEST_F(HotkeyManagerTest, UnregisterIgnoresEveryFailure) {
  // A text that fails to parse never reaches the service, so the only recorded call is the
  // unregister of Escape.
  HotkeyManager::unregister_cancel(app(), "not a key+");
  // Unregistering a key that was never registered reaches the service, but the failure is
  // swallowed.
  HotkeyManager::unregister_ptt(app(), "Escape");
  EXPECT_EQ(fake_.shortcuts->calls(), std::vector<std::string>{"unregister Escape"});
  ASSERT_TRUE(HotkeyManager::register_cancel(app(), "Escape"));
  HotkeyManager::unregister_cancel(app(), "Escape");
  EXPECT_TRUE(registered().empty());
}

// The handlers spawn one flow task per acted-on event.
class FlowHotkeys : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto& app = make_app();
    // Every FlowHotkeys test starts with the fake system's microphone set to this error and all
    // three keys registered.
    app.system->microphone = std::unexpected("no audio server");
    ASSERT_TRUE(HotkeyManager::register_hotkey(app.handle, "Ctrl+Shift+Space"));
    ASSERT_TRUE(HotkeyManager::register_ptt(app.handle, "F13"));
    ASSERT_TRUE(HotkeyManager::register_cancel(app.handle, "Escape"));
  }

  // Counts are cumulative over the test, in the order record, push-to-talk start, push-to-talk
  // stop, cancel.
  void expect_tasks(std::size_t toggles, std::size_t ptt_starts, std::size_t ptt_stops, std::size_t cancels) {
    expect_hotkey_tasks({toggles, ptt_starts, ptt_stops, cancels});
  }

  FakeGlobalShortcuts& shortcuts() { return *fake_->shortcuts; }
};

TEST_F(FlowHotkeys, TheRecordKeyStartsOneTaskPerPressAndNoneOnRelease) {
  shortcuts().press(key("Ctrl+Shift+Space"));
  shortcuts().release(key("Ctrl+Shift+Space"));
  shortcuts().press(key("Ctrl+Shift+Space"));
  shortcuts().release(key("Ctrl+Shift+Space"));
  // Each press of the record key starts one task and releases start none, giving two toggles.
  expect_tasks(2, 0, 0, 0);
}

TEST_F(FlowHotkeys, PushToTalkActsOncePerHold) {
  shortcuts().release(key("F13"));  // no press was acted on
  shortcuts().press(key("F13"));
  shortcuts().press(key("F13"));
  shortcuts().release(key("F13"));
  shortcuts().release(key("F13"));
  // A release before any acted-on press is ignored, a repeated press while held is ignored, and
  // only the first release after the press stops. That gives one start and one stop, and leaves
  // ptt_held false.
  expect_tasks(0, 1, 1, 0);
  EXPECT_FALSE(fake_->state().ptt_held->load());
}

TEST_F(FlowHotkeys, SuspendedKeysAreIgnoredWhileCancelStillWorks) {
  fake_->state().hotkeys_suspended->store(true);
  shortcuts().press(key("Ctrl+Shift+Space"));
  shortcuts().press(key("F13"));
  shortcuts().release(key("F13"));
  shortcuts().press(key("Escape"));
  shortcuts().release(key("Escape"));
  // Suspension blocks the record and push-to-talk keys, but the cancel press still spawns its
  // task.
  expect_tasks(0, 0, 0, 1);
  EXPECT_FALSE(fake_->state().ptt_held->load());

  // A release while suspended leaves the key held: the next press is ignored, the next release stops.
  fake_->state().hotkeys_suspended->store(false);
  shortcuts().press(key("F13"));
  fake_->state().hotkeys_suspended->store(true);
  shortcuts().release(key("F13"));
  fake_->state().hotkeys_suspended->store(false);
  shortcuts().press(key("F13"));
  shortcuts().release(key("F13"));
  // The press while unsuspended adds one start, and only the final release adds the stop, since
  // the suspended release was ignored.
  expect_tasks(0, 1, 1, 1);
}

}  // namespace
}  // namespace quillmere::test
