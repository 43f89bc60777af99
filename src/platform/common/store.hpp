#pragma once
// The key-value stores: one JSON object per file name, read once per process and then kept in
// memory. A change reaches the file only through save(), which writes the whole object.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {

class Store {
 public:
  // Writes the whole object somewhere lasting; the file store writes the file.
  using Writer = std::function<std::expected<void, std::string>(const nlohmann::json& object)>;
  // Keeps a copy of what the lasting place holds now, beside it.
  using Keeper = std::function<std::expected<void, std::string>()>;

  Store(nlohmann::json object, Writer writer, Keeper keeper = {});

  std::optional<nlohmann::json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string_view key, nlohmann::json value);
  // True when the key was there.
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;

  // Asks for a copy of the stored content to be kept before the next save replaces it, for content
  // the program could not make sense of. True only for the first ask.
  bool keep_copy_before_save();

  // Fails, writing nothing, when a copy asked for cannot be kept.
  std::expected<void, std::string> save();

 private:
  mutable std::mutex mutex_;
  nlohmann::json object_;
  // Held across a whole save, so the object written last is always the newest one.
  std::mutex save_mutex_;
  Writer writer_;
  Keeper keeper_;
  bool copy_asked_ = false;
  bool copy_pending_ = false;
};

class StoreService {
 public:
  virtual ~StoreService() = default;

  // The store of `file_name`: loaded on the first call, the same object on every later one.
  virtual std::expected<std::shared_ptr<Store>, std::string> store(std::string_view file_name) = 0;

  // Saves every store opened so far; failures are logged, not returned.
  virtual void save_all() = 0;
};

}  // namespace quillmere
