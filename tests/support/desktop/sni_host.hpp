#pragma once
// Reads our tray the way a panel does: the item the test watcher knows for this process, its
// IconPixmap and ToolTip, its dbusmenu layout, and clicks on its items.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rgba_image.hpp"
#include "support/desktop/desktop_peers.hpp"

namespace quillmere::test {

// One item as a host reads it from GetLayout.
struct ShownItem {
  std::int32_t dbus_id;
  std::string type;
  std::string label;
  bool enabled;
};

// The item of process `pid` (ours by default) among those the watcher knows, found by the process
// id in its bus name; empty when there is none.
inline std::string registered_tray_service(pid_t pid = getpid()) {
  auto items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "RegisteredStatusNotifierItems");
  if (!items) return "";
  auto ours = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-";
  GVariantIter iter;
  g_variant_iter_init(&iter, items->get());
  const char* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) {
    if (std::string_view(item).starts_with(ours)) return item;
  }
  return "";
}

class ShownTray {
 public:
  explicit ShownTray(std::string service) : service_(std::move(service)), owner_(name_owner(service_)) {}

  const std::string& service() const { return service_; }

  Variant item_property(const char* name) const {
    auto value = property(service_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
    EXPECT_TRUE(value) << name << ": " << value.error();
    return value ? std::move(*value) : Variant();
  }

  // IconPixmap's first picture, back from ARGB32 big-endian to RGBA.
  RgbaImage icon() const {
    auto pixmaps = item_property("IconPixmap");
    if (!pixmaps || g_variant_n_children(pixmaps.get()) == 0) return {};
    std::int32_t width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
    std::size_t size = 0;
    auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    std::vector<std::uint8_t>(size)};
    for (std::size_t i = 0; i + 3 < size; i += 4) {
      image.pixels[i] = argb[i + 1];
      image.pixels[i + 1] = argb[i + 2];
      image.pixels[i + 2] = argb[i + 3];
      image.pixels[i + 3] = argb[i];
    }
    g_variant_unref(bytes);
    return image;
  }

  std::string tooltip() const {
    auto tooltip = item_property("ToolTip");
    if (!tooltip) return "";
    const char* title = nullptr;
    g_variant_get(tooltip.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    return title;
  }

  std::expected<Variant, std::string> call_menu(const char* method, GVariant* args) const {
    return call(service_, "/MenuBar", "com.canonical.dbusmenu", method, args);
  }

  std::vector<ShownItem> menu() const {
    std::vector<ShownItem> items;
    auto reply = call_menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return items;
    GVariantIter* children = nullptr;
    g_variant_get(reply->get(), "(u(i@a{sv}av))", nullptr, nullptr, nullptr, &children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(children, "v", &child)) {
      ShownItem item{0, "standard", "", true};
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &item.dbus_id, &props, nullptr);
      const char* text = nullptr;
      if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
      if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
      items.push_back(item);
      g_variant_unref(props);
      g_variant_unref(child);
    }
    g_variant_iter_free(children);
    return items;
  }

  std::int32_t dbus_id_of(const std::string& label) const {
    for (const auto& item : menu()) {
      if (item.label == label) return item.dbus_id;
    }
    ADD_FAILURE() << "no menu item " << label;
    return -1;
  }

  // What a host sends when the user acts on an item: "clicked", "hovered", ...
  std::expected<Variant, std::string> event(std::int32_t dbus_id, const char* kind) const {
    return call_menu("Event", g_variant_new("(isvu)", dbus_id, kind, g_variant_new_int32(0), 0u));
  }

  // How many of our item's signals named `member` reached the host.
  int signals_seen(std::string_view member) const {
    int count = 0;
    for (const auto& line : peer_log("QM_SNI_WATCHER_LOG")) {
      count += line.value("event", "") == "signal" && line.value("member", "") == member &&
               line.value("sender", "") == owner_;
    }
    return count;
  }

 private:
  std::string service_;
  std::string owner_;
};

}  // namespace quillmere::test
