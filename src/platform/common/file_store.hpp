#pragma once
// The stores as JSON files in one directory. A file is read at the first open only; a save
// replaces it atomically, so a crash or power loss mid-save leaves the previous file whole. A file
// that cannot be read is moved aside as "NAME.broken-<UTC time>" and its store starts empty; when
// it cannot be moved either, the store lives in memory only and every save says why.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/common/store.hpp"

namespace quillmere {

class FileStoreService final : public StoreService {
 public:
  // `directory` is the application data directory, or the reason it could not be resolved,
  // which every open then reports.
  explicit FileStoreService(std::expected<std::filesystem::path, std::string> directory);

  std::expected<std::shared_ptr<Store>, std::string> store(std::string_view file_name) override;
  void save_all() override;

 private:
  std::mutex mutex_;
  std::expected<std::filesystem::path, std::string> directory_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

// Writes `text` to a temporary file beside `file`, syncs it and renames it over `file`.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace quillmere
