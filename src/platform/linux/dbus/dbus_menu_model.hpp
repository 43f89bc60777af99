#pragma once
// The tray menu as com.canonical.dbusmenu sees it: item 0 is the root, every item keeps its
// number for as long as the process runs, so a host that clicks an item from a layout it read
// earlier still reaches the item with that identifier.

#include <glib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace quillmere {

class DbusMenuModel {
 public:
  // What the hosts must be told after a replace.
  enum class Change { none, properties, layout };

  Change replace(std::optional<TrayMenu> menu);

  std::uint32_t revision() const { return revision_; }
  bool contains(std::int32_t dbus_id) const;
  // The item's identifier when a click on it counts: a present, enabled, non-separator item.
  std::optional<std::string> clickable_item(std::int32_t dbus_id) const;

  // Replies and signal bodies, as new floating variants; the empty `names` means every property.
  // GetLayout's (u(ia{sv}av)), or nullptr for an unknown parent.
  GVariant* layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) const;
  // GetGroupProperties's (a(ia{sv})); unknown ids are left out, no ids means every item.
  GVariant* group_properties(const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) const;
  // GetProperty's (v), or nullptr when the item or the property does not exist.
  GVariant* property(std::int32_t dbus_id, const std::string& name) const;
  // ItemsPropertiesUpdated's (a(ia{sv})a(ias)) for the items the last replace changed.
  GVariant* changed_properties() const;

 private:
  struct Entry {
    std::int32_t dbus_id;
    TrayMenuItem item;
  };

  std::int32_t dbus_id_for(const std::string& key);
  const Entry* find(std::int32_t dbus_id) const;
  GVariant* properties_of(std::int32_t dbus_id, const std::vector<std::string>& names) const;

  std::vector<Entry> entries_;
  std::vector<std::int32_t> changed_;
  std::map<std::string, std::int32_t> dbus_ids_;
  std::int32_t next_dbus_id_ = 1;
  std::uint32_t revision_ = 1;
};

}  // namespace quillmere
