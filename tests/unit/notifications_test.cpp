#include <string>

#include <gtest/gtest.h>

#include "autostart/autostart.hpp"
#include "fakes/fake_app.hpp"
#include "notifications/notifications.hpp"
#include "support/log_capture.hpp"

namespace quillmere::notifications {
namespace {

using Posted = FakeNotifier::Posted;

// An application whose notifier lacks the identity that notifications need.
test::FakeApp without_bundle() {
  test::FakeApp desktop{test::process_temp_dir};
  desktop.notifier = std::make_shared<FakeNotifier>(/*has_bundle=*/false);
  desktop.app->services.notifier = desktop.notifier;
  return desktop;
}

TEST(Notifications, EachOperationPostsItsTitleBodyAndCategory) {
  test::FakeApp desktop{test::process_temp_dir};
  const AppHandle& app = desktop.handle;
  show_notification(app, "Quillmere — Error", "Microphone access denied");
  notify_transcription(app, std::string(101, 'a'));
  notify_update_available(app, "2.0.1");
  show_native_notification_categorized(app, "t", "b", "OTHER");
  EXPECT_EQ(desktop.notifier->posted(),
            (std::vector<Posted>{{"Quillmere — Error", "Microphone access denied", ""},
                                 {"Quillmere", std::string(100, 'a') + "...", ""},
                                 {"Quillmere Update Available", "Version 2.0.1 is ready to install.", "UPDATE"},
                                 {"t", "b", "OTHER"}}));
}

TEST(Notifications, ATextWithANulCharacterIsNotPosted) {
  test::FakeApp desktop{test::process_temp_dir};
  using namespace std::string_view_literals;
  show_native_notification_categorized(desktop.handle, "a\0b"sv, "body", "");
  show_native_notification_categorized(desktop.handle, "title", "a\0b"sv, "");
  show_native_notification_categorized(desktop.handle, "title", "body", "UP\0DATE"sv);
  EXPECT_TRUE(desktop.notifier->posted().empty());
}

TEST(Notifications, WithoutABundleNothingIsPostedButTheInfoLinesStay) {
  test::FakeApp desktop = without_bundle();
  test::LogCapture log;
  show_notification(desktop.handle, "Quillmere", "hello");
  notify_update_available(desktop.handle, "2.0.1");
  request_notification_permission(desktop.handle);
  setup_notification_delegate(desktop.handle);
  EXPECT_TRUE(desktop.notifier->posted().empty());
  EXPECT_EQ(desktop.notifier->permission_requests(), 0);
  EXPECT_FALSE(desktop.notifier->has_click_handler());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "debug: skipping notification (no notification service): Quillmere",
                             "info: notification: Quillmere",
                             "debug: skipping notification (no notification service): Quillmere Update Available",
                             "info: notification: Quillmere Update Available",
                             "warning: skipping notification permission: no notification service",
                             "debug: skipping notification click handler: no notification service",
                         }));
}

TEST(Notifications, PermissionAnswerIsLogged) {
  test::FakeApp desktop{test::process_temp_dir};
  test::LogCapture log;
  request_notification_permission(desktop.handle);
  EXPECT_EQ(desktop.notifier->permission_requests(), 1);
  EXPECT_TRUE(log.has("info: notification permission granted: true"));
}

TEST(Notifications, OnlyAClickOnAnUpdateNotificationOpensTheUpdateWindow) {
  test::FakeApp desktop{test::process_temp_dir};
  test::LogCapture log;
  setup_notification_delegate(desktop.handle);
  EXPECT_TRUE(log.has("debug: notification click handler installed"));

  for (const char* category : {"", "update", "UPDATE2", "OTHER"}) desktop.notifier->click(category);
  EXPECT_TRUE(desktop.framework->created().empty());

  desktop.notifier->click("UPDATE");
  ASSERT_EQ(desktop.framework->created().size(), 1u);
  EXPECT_EQ(desktop.framework->created()[0].label, "update");
  EXPECT_TRUE(log.has("info: update notification clicked, opening update window"));

  desktop.notifier->click("UPDATE");  // shown and focused again, not built twice
  EXPECT_EQ(desktop.framework->created().size(), 1u);
}

TEST(Notifications, AFailedUpdateWindowIsLoggedAfterTheClick) {
  test::FakeApp desktop{test::process_temp_dir};
  setup_notification_delegate(desktop.handle);
  desktop.framework->set_create_error("no display");
  test::LogCapture log;
  desktop.notifier->click("UPDATE");
  EXPECT_TRUE(log.has("error: failed to open update window from notification: no display"));
}

TEST(Notifications, ASecondDelegateSetUpWarnsAndKeepsTheFirst) {
  test::FakeApp first{test::process_temp_dir};
  setup_notification_delegate(first.handle);
  // A second application on the same notifier: its handle must not replace the first one's.
  test::FakeApp second{test::process_temp_dir};
  Services services = second.handle.app()->services;
  services.notifier = first.notifier;
  AppHandle other(std::make_shared<App>(App{second.handle.app()->state, services}));
  test::LogCapture log;
  setup_notification_delegate(other);
  EXPECT_TRUE(log.has("warning: notification click handler already installed"));

  first.notifier->click("UPDATE");
  EXPECT_EQ(first.framework->created().size(), 1u);
  EXPECT_TRUE(second.framework->created().empty());
}

TEST(Notifications, CompletionSoundIsStartedWithoutWaiting) {
  test::FakeApp desktop{test::process_temp_dir};
  play_completion_sound(desktop.handle);
  EXPECT_EQ(desktop.sound->plays(), 1);
}

TEST(Notifications, AutostartFollowsTheCallsAndNamesItsFailures) {
  test::FakeApp desktop{test::process_temp_dir};
  ASSERT_TRUE(autostart::enable_autostart(desktop.handle));
  EXPECT_EQ(desktop.autostart->is_enabled(), true);
  ASSERT_TRUE(autostart::disable_autostart(desktop.handle));
  EXPECT_EQ(desktop.autostart->is_enabled(), false);

  desktop.autostart->fail_with("read-only directory");
  EXPECT_EQ(autostart::enable_autostart(desktop.handle).error(), "Failed to enable autostart: read-only directory");
  EXPECT_EQ(autostart::disable_autostart(desktop.handle).error(), "Failed to disable autostart: read-only directory");
}

}  // namespace
}  // namespace quillmere::notifications
