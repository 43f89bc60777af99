#pragma once
// An updater whose answers a test sets.

#include <mutex>

#include "platform/updater.hpp"

namespace quillmere {

class FakeUpdater final : public Updater {
 public:
  std::expected<void, std::string> init() override {
    std::lock_guard lock(mutex_);
    return init_result_;
  }
  std::expected<std::optional<UpdateRelease>, std::string> check() override {
    std::lock_guard lock(mutex_);
    ++checks_;
    return check_result_;
  }

  void fail_init(std::string error) {
    std::lock_guard lock(mutex_);
    init_result_ = std::unexpected(std::move(error));
  }
  void answer(std::expected<std::optional<UpdateRelease>, std::string> result) {
    std::lock_guard lock(mutex_);
    check_result_ = std::move(result);
  }
  int checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
  }

 private:
  mutable std::mutex mutex_;
  std::expected<void, std::string> init_result_;
  std::expected<std::optional<UpdateRelease>, std::string> check_result_{std::nullopt};
  int checks_ = 0;
};

}  // namespace quillmere
