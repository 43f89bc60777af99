/*
 * Tests StatusNotifierTray as a host sees it on the session bus: registration with the watcher,
 * the item's properties, its icon pixmap, tooltip and dbusmenu layout, the delivery of menu
 * clicks, and registering again after the watcher restarts. SetUp starts a main loop on its own
 * thread, builds the tray and waits until the watcher lists its service. It then reads everything
 * through a ShownTray view of that service. Clicks arrive on another thread, so the handler
 * appends them under a mutex and the tests poll with eventually.
 */
#include <mutex>

#include <gtest/gtest.h>

#include "linux/png_file.hpp"
#include "platform/linux/dbus/status_notifier_tray.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/sni_host.hpp"
#include "tray/tray_icon.hpp"

namespace quillmere {
namespace {

using test::eventually;

// The checked-in icon files, read to compare with what the drawing code produces.
const std::filesystem::path icon_dir = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "icons";

// Builds the expected menu for each state: a disabled status line, the toggle, an optional cancel
// item, then the update, history, settings and quit items split by separators. The update item's
// id and text differ when an update is pending.
TrayMenu menu_with(std::string status, std::string toggle, bool toggle_enabled, bool cancel,
                   std::string update_id = "check_update", std::string update_text = "Check for Updates") {
  TrayMenu menu{{"status", std::move(status), false}, {"toggle", std::move(toggle), toggle_enabled}};
  if (cancel) menu.push_back({"cancel", "Cancel Recording", true});
  menu.push_back(TrayMenuItem::separator());
  menu.push_back({std::move(update_id), std::move(update_text), true});
  menu.push_back(TrayMenuItem::separator());
  menu.push_back({"history", "History", true});
  menu.push_back({"settings", "Settings", true});
  menu.push_back(TrayMenuItem::separator());
  menu.push_back({"quit", "Quit", true});
  return menu;
}

const TrayMenu idle_menu = menu_with("Ready", "Start Recording", true, false);
const TrayMenu recording_menu = menu_with("🔴 Recording...", "Stop Recording", true, true);
const TrayMenu transcribing_menu = menu_with("⏳ Transcribing...", "Please wait...", false, false);
const TrayMenu update_menu =
    menu_with("Ready", "Start Recording", true, false, "install_update", "Update to v2.0.1_rc");

class StatusNotifierTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"DBUS", "SNI"}));
    // TearDown resets the tray before the loop, the reverse of this order.
    loop_ = std::make_unique<test::MainLoopThread>();
    tray_ = std::make_unique<StatusNotifierTray>("Quillmere", theme);
    auto built = tray_->build({.id = "main-tray",
                               .icon = tray::draw_still_tray_icon(tray::idle_tray_icon),
                               .icon_is_template = true,
                               .menu = idle_menu,
                               .menu_on_left_click = true,
                               .on_menu_event = [this](const std::string& id) {
                                 std::lock_guard lock(mutex_);
                                 clicks_.push_back(id);
                               }});
    ASSERT_TRUE(built) << built.error();
    // Registration with the watcher happens asynchronously, so the service name is polled; the
    // assignment inside the lambda keeps the last name seen.
    ASSERT_TRUE(eventually([&] { return !(service_ = test::registered_tray_service()).empty(); }))
        << "the tray never registered with the watcher";
    shown_ = std::make_unique<test::ShownTray>(service_);
  }

  void TearDown() override {
    tray_.reset();
    loop_.reset();
  }

  // ShownTray is built from the service name alone, so these helpers read what the tray published
  // on the bus.
  test::Variant item_property(const char* name) const { return shown_->item_property(name); }
  RgbaImage shown_icon() const { return shown_->icon(); }
  std::string shown_tooltip() const { return shown_->tooltip(); }
  std::vector<test::ShownItem> shown_menu() const { return shown_->menu(); }
  std::expected<test::Variant, std::string> call_menu(const char* method, GVariant* args) const {
    return shown_->call_menu(method, args);
  }
  std::int32_t dbus_id_of(const std::string& label) const { return shown_->dbus_id_of(label); }
  int signals_seen(std::string_view member) const { return shown_->signals_seen(member); }

  std::vector<std::string> clicks() {
    std::lock_guard lock(mutex_);
    return clicks_;
  }

  const TrayIconTheme theme{"app.quillmere-symbolic", "/opt/quillmere/share/icons"};
  std::unique_ptr<test::MainLoopThread> loop_;
  std::unique_ptr<StatusNotifierTray> tray_;
  std::string service_;
  std::unique_ptr<test::ShownTray> shown_;
  std::mutex mutex_;
  std::vector<std::string> clicks_;
};

TEST_F(StatusNotifierTrayTest, RegistersAsAMenuItemOfTheProgram) {
  EXPECT_TRUE(tray_->exists("main-tray"));
  EXPECT_FALSE(tray_->exists("other"));
  auto text = [&](const char* name) {
    auto value = item_property(name);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : "";
  };
  EXPECT_EQ(text("Id"), "main-tray");
  EXPECT_EQ(text("Title"), "Quillmere");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Menu"), "/MenuBar");
  auto is_menu = item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_TRUE(g_variant_get_boolean(is_menu.get()));
  auto version = test::property(service_, "/MenuBar", "com.canonical.dbusmenu", "Version");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(g_variant_get_uint32(version->get()), 3u);
  // A second build is refused even when it gives no icon or menu.
  EXPECT_EQ(test::error_of(tray_->build({.id = "main-tray"})), "the tray has already been built");
}

TEST_F(StatusNotifierTrayTest, IconPixmapIsWhatWasDrawnAndWhatTheIconFilesHold) {
  EXPECT_EQ(shown_icon(), tray::draw_still_tray_icon(tray::idle_tray_icon));
  for (const auto& icon : tray::still_tray_icons) {
    SCOPED_TRACE(icon.file_name);
    auto drawn = tray::draw_still_tray_icon(icon);
    auto file = test::read_rgba_png(icon_dir / icon.file_name);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, drawn);
    // Counting NewIcon signals shows each change is announced to hosts once, not only visible when
    // the property is read again.
    int before = signals_seen("NewIcon");
    ASSERT_TRUE(tray_->set_icon(drawn));
    EXPECT_TRUE(eventually([&] { return signals_seen("NewIcon") == before + 1; }));
    EXPECT_EQ(shown_icon(), drawn);
  }
  // A waveform frame (RGB 239, 68, 68 at level 0.42) is none of the still icons, so any drawn
  // image is published as given.
  auto frame = tray::make_waveform_icon(239, 68, 68, tray::waveform_levels(0.42f));
  ASSERT_TRUE(tray_->set_icon(frame));
  EXPECT_EQ(shown_icon(), frame);
  // Three bytes cannot fill 44 by 44 pixels, so the call is refused and the previous frame stays
  // shown.
  EXPECT_EQ(test::error_of(tray_->set_icon({44, 44, {1, 2, 3}})), "the tray icon's pixels do not match its size");
  EXPECT_EQ(shown_icon(), frame);
}

// Idle is a template icon: named for the hosts that recolour it, drawn for the others.
TEST_F(StatusNotifierTrayTest, ATemplateIconIsNamedAsTheSymbolicIconAndStillDrawn) {
  auto text = [&](const char* name) {
    auto value = item_property(name);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : "<none>";
  };
  EXPECT_EQ(text("IconName"), "app.quillmere-symbolic");
  EXPECT_EQ(text("IconThemePath"), "/opt/quillmere/share/icons");
  EXPECT_EQ(shown_icon(), tray::draw_still_tray_icon(tray::idle_tray_icon));

  int before = signals_seen("NewIcon");
  // Turning the template flag off announces NewIcon and clears IconName, so hosts fall back to the
  // pixmap.
  ASSERT_TRUE(tray_->set_icon_as_template(false));
  EXPECT_TRUE(eventually([&] { return signals_seen("NewIcon") == before + 1; }));
  EXPECT_EQ(text("IconName"), "") << "a coloured icon must be drawn as it is";
  ASSERT_TRUE(tray_->set_icon(tray::draw_still_tray_icon(tray::recording_tray_icon)));
  EXPECT_EQ(shown_icon(), tray::draw_still_tray_icon(tray::recording_tray_icon));

  ASSERT_TRUE(tray_->set_icon_as_template(true));
  EXPECT_EQ(text("IconName"), "app.quillmere-symbolic");
}

TEST_F(StatusNotifierTrayTest, ToolTipFollowsWhatWasSet) {
  for (std::string tooltip : {"Quillmere — Ready", "Quillmere — Recording...", "Quillmere — Error"}) {
    int before = signals_seen("NewToolTip");
    ASSERT_TRUE(tray_->set_tooltip(tooltip));
    EXPECT_TRUE(eventually([&] { return signals_seen("NewToolTip") == before + 1; }));
    EXPECT_EQ(shown_tooltip(), tooltip);
  }
}

TEST_F(StatusNotifierTrayTest, MenuFollowsWhatWasSet) {
  struct Case {
    const char* name;
    std::optional<TrayMenu> menu;
    const char* signal;  // what tells the hosts
  };
  // Transcribing keeps idle's items and changes only texts and enabled flags, so it alone expects
  // ItemsPropertiesUpdated. An added or removed item, a changed id or no menu expects
  // LayoutUpdated.
  const Case cases[] = {
      {"transcribing: same items, new texts", transcribing_menu, "ItemsPropertiesUpdated"},
      {"recording: one item more", recording_menu, "LayoutUpdated"},
      {"pending update", update_menu, "LayoutUpdated"},
      {"no menu", std::nullopt, "LayoutUpdated"},
      {"idle again", idle_menu, "LayoutUpdated"},
  };
  auto expected_items = [](const std::optional<TrayMenu>& menu) {
    std::vector<std::tuple<std::string, std::string, bool>> items;
    for (const auto& item : menu.value_or(TrayMenu{})) {
      std::string label;
      // dbusmenu reads a single underscore as an access-key marker, so a literal one is expected
      // doubled: "a_b" would show as "a__b".
      for (char c : item.text) label += c == '_' ? "__" : std::string(1, c);  // access-key escape
      // Separators are expected with an empty label and as enabled, whatever the item holds.
      items.emplace_back(item.is_separator() ? "separator" : "standard", item.is_separator() ? "" : label,
                         item.is_separator() || item.enabled);
    }
    return items;
  };
  auto shown_items = [&] {
    std::vector<std::tuple<std::string, std::string, bool>> items;
    for (const auto& item : shown_menu()) items.emplace_back(item.type, item.label, item.enabled);
    return items;
  };
  EXPECT_EQ(shown_items(), expected_items(idle_menu));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = signals_seen(c.signal);
    ASSERT_TRUE(tray_->set_menu(c.menu));
    EXPECT_TRUE(eventually([&] { return signals_seen(c.signal) == before + 1; }));
    EXPECT_EQ(shown_items(), expected_items(c.menu));
  }
}

TEST_F(StatusNotifierTrayTest, ClicksReachTheHandlerOnlyForEnabledItems) {
  auto event = [&](std::int32_t id, const char* kind) { return shown_->event(id, kind); };
  // Start Recording is the toggle item, so its click reaches the handler as "toggle". The hover,
  // the disabled status line and the disabled "Please wait..." item give no click. Only the
  // unknown id 4242 makes the call itself fail.
  ASSERT_TRUE(event(dbus_id_of("Start Recording"), "clicked"));
  ASSERT_TRUE(event(dbus_id_of("Quit"), "hovered"));
  ASSERT_TRUE(event(dbus_id_of("Ready"), "clicked"));  // the status line is never enabled
  ASSERT_TRUE(tray_->set_menu(transcribing_menu));
  ASSERT_TRUE(event(dbus_id_of("Please wait..."), "clicked"));
  EXPECT_FALSE(event(4242, "clicked"));

  // EventGroup carries several events in one call as (id, event, data, timestamp) tuples; both
  // clicks must reach the handler in the given order.
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  for (const char* label : {"History", "Settings"}) {
    g_variant_builder_add(&group, "(isvu)", dbus_id_of(label), "clicked", g_variant_new_int32(0), 0u);
  }
  auto group_reply = call_menu("EventGroup", g_variant_new("(a(isvu))", &group));
  ASSERT_TRUE(group_reply) << group_reply.error();

  std::vector<std::string> expected{"toggle", "history", "settings"};
  // Clicks are delivered on the loop thread, so the test waits for three, then the whole list must
  // equal exactly these.
  EXPECT_TRUE(eventually([&] { return clicks().size() >= expected.size(); }));
  EXPECT_EQ(clicks(), expected);
}

TEST_F(StatusNotifierTrayTest, RegistersAgainWhenTheWatcherRestarts) {
  // Restart is a method of the test watcher peer. The test passes once the watcher name has a new
  // owner that lists the same service again.
  std::string watcher = test::name_owner("org.kde.StatusNotifierWatcher");
  auto restarted = test::call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "app.quillmere.TestPeer",
                              "Restart", nullptr);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(eventually([&] {
    auto owner = test::name_owner("org.kde.StatusNotifierWatcher");
    return !owner.empty() && owner != watcher && test::registered_tray_service() == service_;
  })) << "the tray did not register with the restarted watcher";
}

}  // namespace
}  // namespace quillmere
