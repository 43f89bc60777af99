/*
 * Keeps one JSON object behind a mutex for reads and edits, and touches lasting storage only
 * through the writer and keeper closures it was built with. save() snapshots the object, runs the
 * keeper when a copy is pending, then hands the snapshot to the writer.
 */
#include "platform/common/store.hpp"

namespace quillmere {

Store::Store(nlohmann::json object, Writer writer, Keeper keeper)
    : object_(std::move(object)), writer_(std::move(writer)), keeper_(std::move(keeper)) {}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = object_.find(key);
  if (it == object_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return object_.contains(key);
}

void Store::set(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  object_[std::string(key)] = std::move(value);
}

bool Store::erase(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = object_.find(key);
  if (it == object_.end()) return false;
  object_.erase(it);
  return true;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(object_.size());
  for (const auto& [name, value] : object_.items()) names.push_back(name);
  return names;
}

bool Store::keep_copy_before_save() {
  std::lock_guard lock(mutex_);
  // copy_asked_ never resets, so a copy is kept at most once per Store, however often it is asked
  // for.
  if (copy_asked_) return false;
  copy_asked_ = copy_pending_ = true;
  return true;
}

std::expected<void, std::string> Store::save() {
  std::lock_guard saving(save_mutex_);
  nlohmann::json snapshot;
  bool keep = false;
  {
    std::lock_guard lock(mutex_);
    snapshot = object_;
    keep = copy_pending_;
  }
  if (keep && keeper_) {
    if (auto kept = keeper_(); !kept) return kept;
  }
  {
    std::lock_guard lock(mutex_);
    // Cleared only after the keeper succeeded: a failed keep returns early and leaves the request
    // pending for the next save.
    copy_pending_ = false;
  }
  return writer_(snapshot);
}

}  // namespace quillmere
