#include "fakes/fake_store_service.hpp"

namespace quillmere {

std::expected<std::shared_ptr<Store>, std::string> FakeStoreService::store(
    std::string_view file_name) {
  if (open_error) return std::unexpected(*open_error);
  if (auto it = stores_.find(file_name); it != stores_.end()) return it->second;
  auto file = files.find(file_name);
  auto content = file == files.end() ? nlohmann::json::object() : file->second;
  auto writer = [this, name = std::string(file_name)](
                    const nlohmann::json& object) -> std::expected<void, std::string> {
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
  for (auto& [name, store] : stores_) (void)store->save();
}

}  // namespace quillmere
