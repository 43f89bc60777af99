// The Wayland services against KDE's compositor on its virtual backend: KWin offers no virtual
// keyboard to programs, so the paste keys stay XWayland's (with the portal's keyboard for native
// windows), and its data-control clipboard carries the text as the one type its GTK programs
// take.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/dbus/kwin_windows.hpp"
#include "platform/linux/dbus/portal_global_shortcuts.hpp"
#include "platform/linux/wayland/wayland_session.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/wl_clipboard_peer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

const std::string dictated = "Grüße aus Köln — 世界 ✓ ½";

TEST(KwinServices, TheClipboardIsDataControlsAndThePasteKeysStayXWaylands) {
  ASSERT_TRUE(test::environment_has({"KWIN"}));
  const auto environment = SessionEnvironment::from_process();
  ASSERT_EQ(environment.current_desktop, "KDE") << "not in the KWin test environment (QM_ENV_COMPOSITOR=kwin)";
  auto services = open_wayland_services(environment);
  ASSERT_TRUE(services) << services.error();
  EXPECT_TRUE(services->choice.data_control);
  EXPECT_FALSE(services->choice.virtual_keyboard);
  EXPECT_FALSE(services->choice.sway_ipc);
  EXPECT_TRUE(services->choice.portal_keyboard) << "KDE's portal backend offers RemoteDesktop";
  EXPECT_EQ(services->desktop, nullptr) << "the X11 desktop must stay";
  ASSERT_TRUE(services->clipboard);
  auto& clipboard = *services->clipboard;

  ASSERT_TRUE(clipboard.set_text(dictated));
  EXPECT_EQ(test::wl_paste_types(), "text/plain;charset=utf-8\n");
  EXPECT_EQ(test::wl_paste("text/plain;charset=utf-8"), dictated);

  test::TempDir dir;
  test::write_file(dir.path() / "copied", "what the user had\r\n");
  test::WlCopyOwner copied("text/plain;charset=utf-8", dir.path() / "copied");
  ASSERT_TRUE(copied.wait_until_owner());
  const auto text = clipboard.get_text();
  EXPECT_EQ(text ? *text : "<" + text.error() + ">", "what the user had\r\n");
}

// Each change of the set makes a new session with all of it: a second shortcut leaves the first
// bound, and one taken away leaves the other.
TEST(KwinServices, ThePortalKeepsTheWholeSetAcrossChanges) {
  ASSERT_TRUE(test::environment_has({"KWIN"}));
  ASSERT_TRUE(PortalGlobalShortcuts::offered("KDE"));
  EXPECT_FALSE(PortalGlobalShortcuts::offered("GNOME")) << "KDE's backend counts only on KDE";
  auto shortcuts = PortalGlobalShortcuts::open();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  const auto first = parse_accelerator("Ctrl+Alt+F7");
  const auto second = parse_accelerator("Ctrl+Alt+F8");
  ASSERT_TRUE(first && second);
  const auto ignore = [](const Accelerator&, ShortcutState) {};
  ASSERT_TRUE((*shortcuts)->register_shortcut(*first, ignore));
  ASSERT_TRUE((*shortcuts)->register_shortcut(*second, ignore));
  EXPECT_EQ((*shortcuts)->register_shortcut(*second, ignore).error(), "Ctrl+Alt+F8 is already registered");
  EXPECT_TRUE((*shortcuts)->is_registered(*first));
  EXPECT_TRUE((*shortcuts)->unregister(*first));
  EXPECT_FALSE((*shortcuts)->is_registered(*first));
  EXPECT_TRUE((*shortcuts)->is_registered(*second));
  EXPECT_EQ((*shortcuts)->unregister(*first).error(), "Ctrl+Alt+F7 is not registered");
  EXPECT_TRUE((*shortcuts)->unregister_all());
  EXPECT_FALSE((*shortcuts)->is_registered(*second));
}

// KWin names the native window in front and brings another application's forward, for the paste
// that goes back to the window the dictation started in.
TEST(KwinServices, KWinNamesTheNativeWindowInFrontAndActivatesAnother) {
  ASSERT_TRUE(test::environment_has({"KWIN"}));
  auto kwin = KwinWindows::open();
  ASSERT_TRUE(kwin) << "KWin is not on the session bus";
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget first("qm-first-window", "FirstWindow");
  ASSERT_TRUE(first.wait_until_focused());
  test::PasteTarget second("qm-second-window", "SecondWindow");
  ASSERT_TRUE(second.wait_until_focused());
  const auto front = kwin->active_app();
  EXPECT_EQ(front.value_or("<" + front.error() + ">"), "qm-second-window");

  const auto activated = kwin->activate("QM-First-Window");
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_TRUE(*activated);
  EXPECT_TRUE(test::eventually([&] { return kwin->active_app().value_or("") == "qm-first-window"; }));
  const auto missing = kwin->activate("no \"such\" window');");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(*missing);
}

TEST(PortalTrigger, NamesModifiersAndTheKeysKeysym) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Alt+D", "CTRL+ALT+d"}, {"Shift+Cmd+Space", "SHIFT+LOGO+space"}, {"F13", "F13"}, {"Ctrl+,", "CTRL+comma"}};
  for (const auto& [accelerator, trigger] : cases) EXPECT_EQ(portal_trigger(*parse_accelerator(accelerator)), trigger);
}

}  // namespace
}  // namespace quillmere
