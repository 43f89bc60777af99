/*
 * store opens each file name once and caches the Store. Each Store gets a writer that copies the
 * saved object into `files` and counts saves. open_error, save_error, files and saves share mutex_
 * with the cache.
 */
#include "fakes/fake_store_service.hpp"

#include <vector>

namespace quillmere {

std::expected<std::shared_ptr<Store>, std::string> FakeStoreService::store(std::string_view file_name) {
  std::lock_guard lock(mutex_);
  if (open_error) return std::unexpected(*open_error);
  // Once a Store is cached, later edits to `files` do not reach it.
  if (auto it = stores_.find(file_name); it != stores_.end()) return it->second;
  auto file = files.find(file_name);
  // A file not in `files` starts as an empty JSON object.
  auto content = file == files.end() ? nlohmann::json::object() : file->second;
  auto writer = [this,
                 name = std::string(file_name)](const nlohmann::json& object) -> std::expected<void, std::string> {
    // Takes mutex_ itself; store() holds the mutex only while building, not during saves.
    std::lock_guard saving(mutex_);
    // A failing save leaves `files` and `saves` unchanged.
    if (save_error) return std::unexpected(*save_error);
    files[name] = object;
    ++saves;
    return {};
  };
  auto opened = std::make_shared<Store>(std::move(content), std::move(writer));
  stores_.emplace(std::string(file_name), opened);
  return opened;
}

void FakeStoreService::save_all() {
  std::vector<std::shared_ptr<Store>> opened;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, store] : stores_) opened.push_back(store);
  }
  // Stores are copied out first because each save locks mutex_ inside the writer. Save errors are
  // ignored.
  for (auto& store : opened) (void)store->save();
}

}  // namespace quillmere
