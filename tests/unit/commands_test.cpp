/*
 * Tests the command layer the page calls: name lookup, argument checking, and the answers of the
 * app, credential, notification and page-service commands. Each test builds a CommandApp whose
 * fakes record what a command touched (stores, credentials, system, notifier, shortcuts,
 * autostart). A test can then assert both the answer and that nothing else happened. Errors are
 * compared as whole strings, so the exact wording of the dispatcher's messages is part of what
 * these tests hold fixed.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "logging/logging.hpp"
#include "notifications/notifications_text.hpp"
#include "support/command_app.hpp"

namespace quillmere {
namespace {

using nlohmann::json;
using test::CommandApp;

// Wrong case, a trailing space, a hyphen and an empty name each miss. The error repeats the name
// exactly as sent, even when it is empty.
TEST(CommandDispatch, NamesMatchByteForByteAndAnUnknownOneIsNamedAsSent) {
  CommandApp app;
  for (const char* name : {"Get_Settings", "get_settings ", "get-settings", ""}) {
    EXPECT_EQ(app.call(name), CommandResult(std::unexpected("Command " + std::string(name) + " not found")));
  }
}

TEST(CommandDispatch, DispatcherReportsAnUnknownNameAsNotHandled) {
  CommandApp app;
  // For an unknown name, dispatch returns false instead of producing an error answer; it returns
  // true once a command handles the call.
  EXPECT_FALSE(CommandDispatcher(app.handle).dispatch("no_such_command", json::object()));
  EXPECT_TRUE(CommandDispatcher(app.handle).dispatch("get_recording_state", json::object()));
}

TEST(CommandDispatch, MissingOrIllTypedArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // A negative, fractional, string or null limit all share one message. 2.0 is refused too, so
  // only JSON integers count.
  const std::string bad_limit = "Command get_history: invalid argument \"limit\": expected a non-negative integer";
  const std::string bad_id =
      "Command delete_history_entry: invalid argument \"id\": expected an integer in the signed 64-bit range";
  // A JSON array in place of the argument object is treated like an object without the key, so it
  // reports a missing argument.
  const Case cases[] = {
      {"get_history", json::object(), "Command get_history: missing argument \"limit\""},
      {"get_history", json::array(), "Command get_history: missing argument \"limit\""},
      {"get_history", {{"limit", -1}}, bad_limit},
      {"get_history", {{"limit", 1.5}}, bad_limit},
      {"get_history", {{"limit", 2.0}}, bad_limit},
      {"get_history", {{"limit", "5"}}, bad_limit},
      {"get_history", {{"limit", nullptr}}, bad_limit},
      {"search_history", {{"limit", 5}}, "Command search_history: missing argument \"query\""},
      {"search_history",
       {{"query", 3}, {"limit", 5}},
       "Command search_history: invalid argument \"query\": expected a string"},
      {"search_history", {{"query", "a"}}, "Command search_history: missing argument \"limit\""},
      {"delete_history_entry", {{"id", 1.5}}, bad_id},
      {"delete_history_entry", {{"id", 9223372036854775808u}}, bad_id},
      {"delete_history_entry", {{"id", "7"}}, bad_id},
      {"copy_history_entry", json::object(), "Command copy_history_entry: missing argument \"id\""},
      {"get_api_key",
       {{"providerId", nullptr}},
       "Command get_api_key: invalid argument \"providerId\": expected a string"},
      {"get_api_key", {{"provider_id", "backend"}}, "Command get_api_key: missing argument \"providerId\""},
      {"set_api_key", {{"providerId", "backend"}}, "Command set_api_key: missing argument \"key\""},
      {"set_api_key",
       {{"providerId", "backend"}, {"key", 42}},
       "Command set_api_key: invalid argument \"key\": expected a string"},
      {"update_settings", json::object(), "Command update_settings: missing argument \"settings\""},
      {"update_settings",
       {{"settings", {{"recording_mode", "push"}}}},
       "Command update_settings: invalid argument \"settings\": "
       "field `recording_mode`: unknown variant \"push\", expected `toggle` or `auto_silence`"},
      {"complete_onboarding",
       {{"settings", 5}},
       "Command complete_onboarding: invalid argument \"settings\": "
       "invalid type: integer `5`, expected struct AppSettings"},
      {"plugin:opener|open_url", json::object(), "Command plugin:opener|open_url: missing argument \"url\""},
  };
  // Each case gets a fresh app, so the side-effect checks below see only that case's effects.
  for (const auto& c : cases) {
    CommandApp app;
    const auto answer = app.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.args.dump();
    // Refusal comes before any body effect: no history database file is created, no settings
    // saved, no credential written, no URL opened.
    EXPECT_FALSE(std::filesystem::exists(app.data_dir.path() / "history.db")) << c.command;
    EXPECT_EQ(app.stores->saves, 0) << c.command;
    EXPECT_TRUE(app.credentials->items.empty()) << c.command;
    EXPECT_TRUE(app.system->opened_urls.empty()) << c.command;
  }
}

// The limit accepts the largest unsigned 64-bit value, and the id accepts both ends of the signed
// 64-bit range; 2^63, one past the top, was refused above.
TEST(CommandDispatch, IntegerArgumentsTakeTheirWholeRange) {
  CommandApp app;
  EXPECT_EQ(app.call("get_history", {{"limit", 18446744073709551615u}}), CommandResult(json::array()));
  EXPECT_EQ(app.call("delete_history_entry", {{"id", -9223372036854775807LL - 1}}), CommandResult(nullptr));
  EXPECT_EQ(app.call("delete_history_entry", {{"id", 9223372036854775807LL}}), CommandResult(nullptr));
}

TEST(CommandDispatch, KeysNobodyReadsAreIgnored) {
  CommandApp app;
  // Extra keys are not checked, even ill-typed ones such as offset "x"; a limit of 0 still gives
  // an empty array.
  EXPECT_EQ(app.call("get_history", {{"limit", 0}, {"offset", "x"}}), CommandResult(json::array()));
  EXPECT_EQ(app.call("suspend_hotkeys", {{"anything", 1}}), CommandResult(nullptr));
}

TEST(AppCommands, RecordingStateIsItsJsonTextCarriedAsAString) {
  struct Case {
    RecordingState state;
    std::string text;
  };
  // The answer is a JSON string holding the state's serialized JSON text. Idle therefore comes
  // back with its quotes inside the string, and an error carries its escaped message inside an
  // object.
  const Case cases[] = {
      {RecordingState::idle(), "\"idle\""},
      {RecordingState::recording(), "\"recording\""},
      {RecordingState::transcribing(), "\"transcribing\""},
      {RecordingState::error("Network error: \"x\""), R"({"error":"Network error: \"x\""})"},
  };
  for (const auto& c : cases) {
    CommandApp app;
    app.state().set_recording_state(c.state);
    EXPECT_EQ(app.call("get_recording_state"), CommandResult(c.text));
  }
}

TEST(AppCommands, SuspendAndResumeOnlyFlipTheFlag) {
  CommandApp app;
  EXPECT_EQ(app.call("suspend_hotkeys"), CommandResult(nullptr));
  EXPECT_TRUE(app.state().hotkeys_suspended->load());
  // A second suspend leaves the flag set. Neither command calls the shortcut service.
  EXPECT_EQ(app.call("suspend_hotkeys"), CommandResult(nullptr));
  EXPECT_TRUE(app.state().hotkeys_suspended->load());
  EXPECT_EQ(app.call("resume_hotkeys"), CommandResult(nullptr));
  EXPECT_FALSE(app.state().hotkeys_suspended->load());
  EXPECT_TRUE(app.shortcuts->calls().empty());
}

TEST(AppCommands, AppConfigHasItsFiveKeysInSortedOrder) {
  CommandApp app;
  const auto answer = app.call("get_app_config");
  ASSERT_TRUE(answer) << answer.error();
  const AppConfig& config = app_config();
  // ordered_json keeps insertion order, so comparing dumps checks that the answer lists its keys
  // alphabetically.
  const nlohmann::ordered_json expected = {{"app_description", config.app.description},
                                           {"app_name", config.app.name},
                                           {"backend_url", config.backend.url},
                                           {"changelog_url", config.links.changelog},
                                           {"website_url", config.links.website}};
  EXPECT_EQ(answer->dump(), expected.dump());
}

TEST(AppCommands, LogPathIsTheLogDirectoryOnceLoggingIsSetUp) {
  CommandApp app;
  const auto answer = app.call("get_log_path");
  ASSERT_TRUE(answer);
  // Other tests of this binary may have set logging up already.
  if (const auto* dir = logging::LOG_DIR.get()) {
    EXPECT_EQ(*answer, dir->string());
  } else {
    EXPECT_TRUE(answer->is_null());
  }
}

TEST(AppCommands, ApiKeysGoThroughTheCredentialStore) {
  CommandApp app;
  // A provider with no stored key answers null, not an error.
  EXPECT_EQ(app.call("get_api_key", {{"providerId", "backend"}}), CommandResult(nullptr));
  EXPECT_EQ(app.call("set_api_key", {{"providerId", "backend"}, {"key", "sk-1"}}), CommandResult(nullptr));
  EXPECT_EQ(app.call("get_api_key", {{"providerId", "backend"}}), CommandResult("sk-1"));

  // Setting the credential error makes both the read and the write fail with texts that contain
  // it.
  app.credentials->error = "the keyring is locked";
  const auto read = app.call("get_api_key", {{"providerId", "backend"}});
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("the keyring is locked"), std::string::npos) << read.error();
  const auto written = app.call("set_api_key", {{"providerId", "backend"}, {"key", "sk-2"}});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("the keyring is locked"), std::string::npos) << written.error();
}

TEST(AppCommands, NotificationCommands) {
  CommandApp app;
  EXPECT_EQ(app.call("test_notification"), CommandResult(nullptr));
  // The test notification posts the update-available title, the body for version 99.0.0 and the
  // update category.
  const std::vector<FakeNotifier::Posted> posted = {{std::string(notifications::update_available_title),
                                                     notifications::update_available_body("99.0.0"),
                                                     std::string(notifications::update_category)}};
  EXPECT_EQ(app.notifier->posted(), posted);

  EXPECT_EQ(app.call("request_notification_permission"), CommandResult(nullptr));
  EXPECT_EQ(app.notifier->permission_requests(), 1);
}

TEST(AppCommands, AccessibilityPermissionAnswersTheTrust) {
  CommandApp app;
  app.system->trusted = false;
  EXPECT_EQ(app.call("request_accessibility_permission"), CommandResult(false));
  app.system->trusted = true;
  EXPECT_EQ(app.call("request_accessibility_permission"), CommandResult(true));
}

TEST(PageServices, GrantedServicesAnswer) {
  CommandApp app;
  EXPECT_EQ(app.call("plugin:app|version"), CommandResult(QUILLMERE_VERSION));
  EXPECT_EQ(app.call("plugin:notification|is_permission_granted"), CommandResult(true));
  EXPECT_EQ(app.call("plugin:notification|request_permission"), CommandResult("granted"));
  // The two service calls above leave two permission requests on the notifier.
  EXPECT_EQ(app.notifier->permission_requests(), 2);

  CommandApp refusing(true, false);
  EXPECT_EQ(refusing.call("plugin:notification|is_permission_granted"), CommandResult(false));
  EXPECT_EQ(refusing.call("plugin:notification|request_permission"), CommandResult("denied"));

  // Without a bundle, both calls answer as not granted and no request reaches the notifier.
  CommandApp unbundled(false);
  EXPECT_EQ(unbundled.call("plugin:notification|is_permission_granted"), CommandResult(false));
  EXPECT_EQ(unbundled.call("plugin:notification|request_permission"), CommandResult("denied"));
  EXPECT_EQ(unbundled.notifier->permission_requests(), 0);
}

TEST(PageServices, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  // The scheme check ignores case. https:relative shows that a bare scheme without "//" is
  // refused.
  const Case cases[] = {
      {"https://quillmere.example/changelog?from=0.2.9&to=1.0", true},
      {"http://localhost:8443/", true},
      {"HTTPS://QUILLMERE.EXAMPLE", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"https:relative", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& c : cases) {
    CommandApp app;
    const auto answer = app.call("plugin:opener|open_url", {{"url", c.url}});
    if (c.opened) {
      EXPECT_EQ(answer, CommandResult(nullptr)) << c.url;
      // The opener receives the URL unchanged.
      EXPECT_EQ(app.system->opened_urls, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(answer,
                CommandResult(std::unexpected("Only http and https URLs can be opened: " + std::string(c.url))));
      EXPECT_TRUE(app.system->opened_urls.empty()) << c.url;
    }
  }
  CommandApp app;
  // An allowed URL whose open fails answers with the system's own error text.
  app.system->open_result = std::unexpected(std::string("no browser"));
  EXPECT_EQ(app.call("plugin:opener|open_url", {{"url", "https://x.example"}}),
            CommandResult(std::unexpected(std::string("no browser"))));
}

TEST(PageServices, ServiceCommandsOutsideTheGrantsAreRefused) {
  CommandApp app;
  // Ungranted commands all get the not-allowed text, as do wrong case after the prefix and a bare
  // "plugin:". The shortcuts argument never reaches the shortcut or autostart fakes.
  for (const char* name : {"plugin:global-shortcut|register", "plugin:global-shortcut|unregister_all",
                           "plugin:updater|check", "plugin:autostart|enable", "plugin:app|Version", "plugin:"}) {
    EXPECT_EQ(app.call(name, {{"shortcuts", {"Ctrl+Shift+Space"}}}),
              CommandResult(std::unexpected(std::string(name) +
                                            " not allowed: the page has no permission for this service command")));
  }
  EXPECT_TRUE(app.shortcuts->calls().empty());
  EXPECT_EQ(app.autostart->changes(), 0);
}

}  // namespace
}  // namespace quillmere
