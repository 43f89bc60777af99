#pragma once
// Stores in memory; `files` stands for what the files hold after the last successful save.
// Safe to use from several threads, as the engine's tasks do; tests read the fields when quiet.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/common/store.hpp"

namespace quillmere {

class FakeStoreService final : public StoreService {
 public:
  std::map<std::string, nlohmann::json, std::less<>> files;
  std::optional<std::string> open_error;  // every open fails with it
  std::optional<std::string> save_error;  // every save fails with it
  int saves = 0;

  std::expected<std::shared_ptr<Store>, std::string> store(std::string_view file_name) override;
  void save_all() override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

}  // namespace quillmere
