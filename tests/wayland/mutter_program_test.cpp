// The built program in a headless GNOME session (mutter): it keeps XWayland's clipboard, which
// mutter carries to native windows, types into X windows with XTest and into native ones with
// the RemoteDesktop portal's keyboard once the user allows it, says so in its log line, names
// the command to bind once, and the bound command records.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "support/desktop/mutter_keys.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/xclip_peer.hpp"
#include "support/scoped_env.hpp"
#include "wayland/wayland_program_fixture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

constexpr unsigned keysym_tab = 0xff09, keysym_space = 0x20, keysym_c = 0x63, keysym_alt = 0xffe9, keysym_s = 0x73;

// The child nodes of `path` in the object tree of `name`.
std::vector<std::string> child_nodes(GDBusConnection* bus, const char* name, const std::string& path) {
  std::vector<std::string> children;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return children;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
    for (GDBusNodeInfo** child = node->nodes; child != nullptr && *child != nullptr; ++child)
      children.emplace_back((*child)->path);
    g_dbus_node_info_unref(node);
  }
  g_variant_unref(reply);
  return children;
}

// Whether GNOME's portal backend holds a request open: its question to the user is up.
bool portal_asks_the_user() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const char* backend = "org.freedesktop.impl.portal.desktop.gnome";
  const std::string requests = "/org/freedesktop/portal/desktop/request";
  bool asking = false;
  for (const auto& sender : child_nodes(bus, backend, requests))
    asking = asking || !child_nodes(bus, backend, requests + "/" + sender).empty();
  g_object_unref(bus);
  return asking;
}

class MutterProgramTest : public test::WaylandProgramTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"MUTTER"}));
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(desktop != nullptr && std::string(desktop) == "GNOME")
        << "not in the mutter test environment (QM_ENV_COMPOSITOR=mutter)";
    WaylandProgramTest::SetUp();
  }

  // Answers the portal's question at the program's start, as the user would with the keyboard:
  // the switch that allows remote interaction, then Share; or Cancel.
  void answer_the_portal(bool allow) {
    ASSERT_TRUE(test::eventually(portal_asks_the_user, 30s)) << "the portal never asked; " << log();
    ASSERT_TRUE(keys_.ready()) << "mutter's remote desktop gave no keyboard";
    const char* outcome =
        allow ? "the desktop lets the program type into its windows" : "no keyboard from the remote-desktop portal";
    // Keys typed before its window has the focus are lost: a busy machine maps it late.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::this_thread::sleep_for(1s);
      if (allow) {
        keys_.chord({keysym_tab});
        keys_.chord({keysym_space});
        keys_.chord({keysym_alt, keysym_s});
      } else {
        keys_.chord({keysym_alt, keysym_c});
      }
      if (logs(outcome, 8s)) return;
    }
    FAIL() << "the portal's question was not answered; " << log();
  }

  test::MutterKeys keys_;
};

TEST_F(MutterProgramTest, KeepsXWaylandsServicesAndRecordsOnTheBoundCommand) {
  const pid_t pid = start_onboarded();
  if (HasFatalFailure()) return;
  expect_session("GNOME", {"paste keys: XTest for X windows, the RemoteDesktop portal for native ones",
                           "clipboard: XWayland", "frontmost application: XWayland", "`quillmere --toggle`"});
  EXPECT_TRUE(test::eventually([&] { return told_to_bind() == 1; })) << "no notification names the command to bind";

  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(logs("recording started", 10s)) << "the bound command did not start a recording";
  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(logs("stopping recording...", 30s));
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
}

// A real dictation as a GNOME user makes one: the portal allowed at the start, a key bound to the
// toggle command, the virtual microphone and the real backend; the text lands in the native
// window in front, and what the user had copied is back on the clipboard afterwards.
TEST_F(MutterProgramTest, ADictationIsPastedIntoTheNativeWindowThroughThePortalAndTheClipboardRestored) {
  const std::string phrase = "open the door please";
  start_backend({phrase, "hello world", "good morning everyone"});
  if (HasFatalFailure()) return;
  test::write_file(home_dir() / "copied", "what the user had");
  test::XclipOwner copied("UTF8_STRING", home_dir() / "copied");
  ASSERT_TRUE(copied.wait_until_owner());

  const pid_t pid = start_onboarded(network_->inside({}), test::dictation_settings);
  if (HasFatalFailure()) return;
  answer_the_portal(true);
  if (HasFatalFailure()) return;
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-dictation-target", "DictationTarget");
  ASSERT_TRUE(editor.wait_until_focused());

  dictate(phrase, [&] { EXPECT_EQ(launch("--toggle"), 0); });
  if (HasFatalFailure()) return;
  EXPECT_EQ(editor.wait_for_text(phrase), phrase) << fate_of(pid) << "; backend log:\n" << backend_said() << log();
  EXPECT_TRUE(test::eventually([&] { return test::xclip_out("UTF8_STRING") == "what the user had"; }, 10s))
      << "the clipboard was not restored: " << test::xclip_out("UTF8_STRING");
}

// The user declines the portal's question: with a native window in front no keys can reach it,
// so the text stays on the clipboard, where no restore takes it away, and the user is told.
TEST_F(MutterProgramTest, WhenThePortalIsDeclinedTheTextStaysOnTheClipboardAndTheUserIsTold) {
  const std::string phrase = "hello world";
  start_backend({phrase, "open the door please"});
  if (HasFatalFailure()) return;
  const pid_t pid = start_onboarded(network_->inside({}), test::dictation_settings);
  if (HasFatalFailure()) return;
  answer_the_portal(false);
  if (HasFatalFailure()) return;
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-declined-target", "DeclinedTarget");
  ASSERT_TRUE(editor.wait_until_focused());

  dictate(phrase, [&] { EXPECT_EQ(launch("--toggle"), 0); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(test::eventually([&] { return test::xclip_out("UTF8_STRING") == phrase; }, 20s))
      << "the text never reached the clipboard; " << fate_of(pid) << "\n"
      << log();
  EXPECT_TRUE(test::eventually(
      [&] {
        for (const auto& note : test::peer_log("QM_NOTIFICATIONS_LOG"))
          if (note.value("body", "").starts_with("Text copied to clipboard. Paste manually with Ctrl+V.")) return true;
        return false;
      },
      10s))
      << "the user was not told that the text waits on the clipboard";
  // Well past the restore's wait: the text is still there, and none reached the window.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(test::xclip_out("UTF8_STRING"), phrase);
  EXPECT_EQ(editor.wait_for_any_text(0ms), std::nullopt);
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
}

}  // namespace
}  // namespace quillmere
