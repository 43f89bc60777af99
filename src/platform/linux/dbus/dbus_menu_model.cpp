#include "platform/linux/dbus/dbus_menu_model.hpp"

#include <algorithm>

#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {
namespace {

constexpr std::int32_t root_id = 0;

bool wanted(const std::vector<std::string>& names, const char* key) {
  return names.empty() || std::ranges::find(names, key) != names.end();
}

// In dbusmenu labels an underscore marks the access key; a literal one is doubled.
std::string label_of(const std::string& text) {
  std::string label;
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

}  // namespace

DbusMenuModel::Change DbusMenuModel::replace(std::optional<TrayMenu> menu) {
  std::vector<Entry> entries;
  int separators = 0;
  for (auto& item : menu.value_or(TrayMenu{})) {
    // Separators have no identifier of their own; their position among separators is theirs.
    auto key = item.is_separator() ? "\n" + std::to_string(separators++) : "=" + item.id;
    entries.push_back({dbus_id_for(key), std::move(item)});
  }
  bool same_layout = std::ranges::equal(entries, entries_, {}, &Entry::dbus_id, &Entry::dbus_id);
  changed_.clear();
  if (same_layout) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].item != entries_[i].item) changed_.push_back(entries[i].dbus_id);
    }
  }
  entries_ = std::move(entries);
  if (!same_layout) {
    ++revision_;
    return Change::layout;
  }
  return changed_.empty() ? Change::none : Change::properties;
}

std::int32_t DbusMenuModel::dbus_id_for(const std::string& key) {
  auto [it, added] = dbus_ids_.try_emplace(key, next_dbus_id_);
  if (added) ++next_dbus_id_;
  return it->second;
}

const DbusMenuModel::Entry* DbusMenuModel::find(std::int32_t dbus_id) const {
  auto it = std::ranges::find(entries_, dbus_id, &Entry::dbus_id);
  return it == entries_.end() ? nullptr : &*it;
}

bool DbusMenuModel::contains(std::int32_t dbus_id) const { return dbus_id == root_id || find(dbus_id) != nullptr; }

std::optional<std::string> DbusMenuModel::clickable_item(std::int32_t dbus_id) const {
  const Entry* entry = find(dbus_id);
  if (entry == nullptr || entry->item.is_separator() || !entry->item.enabled) return std::nullopt;
  return entry->item.id;
}

GVariant* DbusMenuModel::properties_of(std::int32_t dbus_id, const std::vector<std::string>& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  if (dbus_id == root_id) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
  } else if (const Entry* entry = find(dbus_id)) {
    if (entry->item.is_separator()) {
      if (wanted(names, "type")) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      }
    } else {
      if (wanted(names, "label")) {
        auto label = label_of(entry->item.text);
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
      }
      if (wanted(names, "enabled")) {
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->item.enabled));
      }
    }
  }
  return g_variant_builder_end(&props);
}

GVariant* DbusMenuModel::layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) const {
  if (!contains(parent)) return nullptr;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == root_id && depth != 0) {
    for (const auto& entry : entries_) {
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}@av)", entry.dbus_id, properties_of(entry.dbus_id, names),
                                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
    }
  }
  return g_variant_new("(u(i@a{sv}av))", revision_, parent, properties_of(parent, names), &children);
}

GVariant* DbusMenuModel::group_properties(const std::vector<std::int32_t>& ids,
                                          const std::vector<std::string>& names) const {
  GVariantBuilder groups;
  g_variant_builder_init(&groups, G_VARIANT_TYPE("a(ia{sv})"));
  auto add = [&](std::int32_t id) { g_variant_builder_add(&groups, "(i@a{sv})", id, properties_of(id, names)); };
  if (ids.empty()) {
    for (const auto& entry : entries_) add(entry.dbus_id);
  }
  for (auto id : ids) {
    if (contains(id)) add(id);
  }
  return g_variant_new("(a(ia{sv}))", &groups);
}

GVariant* DbusMenuModel::property(std::int32_t dbus_id, const std::string& name) const {
  if (!contains(dbus_id)) return nullptr;
  GVariantPtr props(g_variant_ref_sink(properties_of(dbus_id, {name})));
  GVariantPtr value(g_variant_lookup_value(props.get(), name.c_str(), nullptr));
  if (!value) return nullptr;
  return g_variant_new("(v)", value.get());
}

GVariant* DbusMenuModel::changed_properties() const {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  for (auto id : changed_) g_variant_builder_add(&updated, "(i@a{sv})", id, properties_of(id, {}));
  return g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr);
}

}  // namespace quillmere
