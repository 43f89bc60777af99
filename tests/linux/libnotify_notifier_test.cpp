/*
 * Checks the libnotify-backed notifier against a notification server on the session bus. Each test
 * posts through the notifier, then reads the server's log (lines with summary, body, hints,
 * actions, id and replaces_id) to see what arrived. SetUp starts the main-loop thread before the
 * notifier, and TearDown drops them in the opposite order. Clicks are simulated by asking the
 * server over D-Bus to invoke an action. The click handler runs on the loop thread, so what it
 * records sits behind a mutex and is read through clicked().
 */
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/dbus/libnotify_notifier.hpp"
#include "support/desktop/desktop_peers.hpp"

namespace quillmere {
namespace {

using test::eventually;

class LibnotifyNotifierTest : public testing::Test {
 protected:
  void SetUp() override {
    // Fails rather than skips when the environment lacks a bus or a notification server, so a
    // missing peer cannot let the suite pass.
    ASSERT_TRUE(test::environment_has({"DBUS", "NOTIFICATIONS"}));
    loop_ = std::make_unique<test::MainLoopThread>();
    notifier_ = std::make_unique<LibnotifyNotifier>("Quillmere");
    // The handler is called from the loop thread, so it appends under mutex_; tests read the list
    // only through clicked().
    notifier_->set_click_handler([this](const std::string& category) {
      std::lock_guard lock(mutex_);
      clicked_.push_back(category);
    });
  }

  void TearDown() override {
    // The notifier is released while its loop thread still runs, and only then the loop, so the
    // notifier is never left attached to a stopped loop.
    notifier_.reset();
    loop_.reset();
  }

  // The server's record of the notification with this title, once it is there.
  static std::optional<nlohmann::json> received(const std::string& title) {
    std::optional<nlohmann::json> found;
    // Scans the whole log on every try and keeps the last matching line, so a repeated title
    // yields its newest record; found stays empty if the title never shows up.
    eventually([&] {
      for (const auto& line : test::peer_log("QM_NOTIFICATIONS_LOG")) {
        if (line.value("summary", "") == title) found = line;
      }
      return found.has_value();
    });
    return found;
  }

  // Returns a copy taken under the lock, so a caller can compare it while the handler keeps
  // appending.
  std::vector<std::string> clicked() {
    std::lock_guard lock(mutex_);
    return clicked_;
  }

  std::unique_ptr<test::MainLoopThread> loop_;
  std::unique_ptr<LibnotifyNotifier> notifier_;
  std::mutex mutex_;
  std::vector<std::string> clicked_;
};

TEST_F(LibnotifyNotifierTest, NotificationsReachTheServerWithTitleBodyAndCategory) {
  EXPECT_TRUE(notifier_->has_bundle());
  struct Case {
    std::string title, body, category;
    std::string body_on_server;  // the server reads markup
  };
  // The third case checks escaping: "a <b> & c" must reach the server as "a &lt;b&gt; &amp; c", or
  // the server would read it as markup. The empty category must leave the hint out.
  const Case cases[] = {
      {"Quillmere", "hello there", "", "hello there"},
      {"Quillmere Update Available", "Version 2.0.1 is ready to install.", "UPDATE",
       "Version 2.0.1 is ready to install."},
      {"Quillmere — Error", "a <b> & c", "", "a &lt;b&gt; &amp; c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto posted = notifier_->post(c.title, c.body, c.category);
    ASSERT_TRUE(posted) << posted.error();
    auto line = received(c.title);
    ASSERT_TRUE(line) << "the server got no notification";
    EXPECT_EQ((*line)["app_name"], "Quillmere");
    EXPECT_EQ((*line)["body"], c.body_on_server);
    auto hints = (*line)["hints"];
    // An empty category must add no category hint at all, not an empty one.
    EXPECT_EQ(hints.contains("category"), !c.category.empty());
    if (!c.category.empty()) {
      EXPECT_EQ(hints["category"], c.category);
    }
    // Every notification carries a default action labelled Open, which the click tests invoke.
    EXPECT_EQ((*line)["actions"], nlohmann::json({"default", "Open"}));
  }
}

TEST_F(LibnotifyNotifierTest, TwoIdenticalNotificationsAreTwoOfTheirOwn) {
  const std::string title = "twice the same";
  // Same title and body and no category: posting twice must create two server entries rather than
  // update the first.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(notifier_->post(title, "same body", ""));
  std::vector<nlohmann::json> seen;
  // seen is cleared on each try because the predicate may run many times over a log that keeps
  // growing.
  EXPECT_TRUE(eventually([&] {
    seen.clear();
    for (const auto& line : test::peer_log("QM_NOTIFICATIONS_LOG")) {
      if (line.value("summary", "") == title) seen.push_back(line);
    }
    return seen.size() == 2;
  }));
  ASSERT_EQ(seen.size(), 2u);
  // A second one that replaced the first would leave the user one notification.
  EXPECT_EQ(seen[0]["replaces_id"], 0);
  EXPECT_EQ(seen[1]["replaces_id"], 0);
  // Distinct ids show the server allocated two separate notifications.
  EXPECT_NE(seen[0]["id"], seen[1]["id"]);
}

TEST_F(LibnotifyNotifierTest, DefaultActionReachesTheClickHandlerWithTheCategory) {
  // The empty category checks that the handler is still called, with an empty string. The titles
  // differ ("clicked UPDATE" and "clicked "), so each lookup finds its own line.
  for (std::string category : {"UPDATE", ""}) {
    auto title = "clicked " + category;
    ASSERT_TRUE(notifier_->post(title, "body", category));
    auto line = received(title);
    ASSERT_TRUE(line);
    // The server-assigned id is what InvokeAction needs; "default" is the action key posted with
    // every notification.
    std::uint32_t id = (*line)["id"];
    // Asks the test server, through its own interface, to invoke the default action of this
    // notification as a user click would.
    auto invoked = test::call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "app.quillmere.TestPeer", "InvokeAction", g_variant_new("(us)", id, "default"));
    ASSERT_TRUE(invoked) << invoked.error();
  }
  // Waits for both clicks, then checks that they arrived in posting order with their categories.
  EXPECT_TRUE(eventually([&] { return clicked().size() >= 2; }));
  EXPECT_EQ(clicked(), (std::vector<std::string>{"UPDATE", ""}));
}

// The notifier ends on this thread while the loop thread is inside the click on one of its
// notifications, with the server's close for it queued behind.
TEST_F(LibnotifyNotifierTest, ANotifierEndingDuringAClickFreesNothingInUse) {
  // GLib warnings and criticals abort the process during this test, so any that are raised while
  // the notifier is torn down mid-click end the test instead of going unnoticed.
  const auto fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  // Three handshakes: in_click says the handler has started, ended says the notifier is gone, and
  // read says the handler has copied the category.
  std::promise<void> in_click, ended, read;
  std::string category_after_end;
  notifier_->set_click_handler([&](const std::string& category) {
    in_click.set_value();
    // Holds the loop thread inside the click until the main thread has destroyed the notifier.
    ended.get_future().wait();
    // The category must still be readable here, although its notifier no longer exists.
    category_after_end = category;
    read.set_value();
  });
  ASSERT_TRUE(notifier_->post("ending", "body", "UPDATE"));
  auto line = received("ending");
  ASSERT_TRUE(line);
  std::uint32_t id = (*line)["id"];
  ASSERT_TRUE(test::call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "app.quillmere.TestPeer",
                         "InvokeAction", g_variant_new("(us)", id, "default")));
  in_click.get_future().wait();
  // Destroyed while the loop thread is still inside its click handler.
  notifier_.reset();
  ended.set_value();
  // The loop goes on through the close; a notifier made afterwards still works.
  notifier_ = std::make_unique<LibnotifyNotifier>("Quillmere");
  ASSERT_TRUE(notifier_->post("after the end", "body", ""));
  EXPECT_TRUE(received("after the end"));
  // The handler reads it on the click's thread, maybe after all of the above.
  read.get_future().wait();
  EXPECT_EQ(category_after_end, "UPDATE");
  g_log_set_always_fatal(fatal);
}

TEST_F(LibnotifyNotifierTest, PermissionIsGrantedWhenAServerAnswers) {
  std::mutex mutex;
  std::optional<bool> answer;
  // The callback may come from another thread, so answer is guarded by a local mutex.
  notifier_->request_permission([&](bool granted) {
    std::lock_guard lock(mutex);
    answer = granted;
  });
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return answer.has_value();
  }));
  // The lock is held through the comparison, so a late callback cannot write during the read.
  std::lock_guard lock(mutex);
  EXPECT_EQ(answer, std::optional<bool>(true));
}

}  // namespace
}  // namespace quillmere
