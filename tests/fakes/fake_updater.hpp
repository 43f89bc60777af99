#pragma once
// An updater whose answers a test sets.

#include <mutex>
#include <vector>

#include "platform/updater.hpp"

namespace quillmere {

class FakeUpdater final : public Updater {
 public:
  std::expected<void, std::string> init() override {
    std::lock_guard lock(mutex_);
    return init_result_;
  }
  UpdateCheckResult check() override {
    std::lock_guard lock(mutex_);
    ++checks_;
    return check_result_;
  }
  std::expected<void, std::string> download_and_install(const UpdateRelease& release) override {
    std::lock_guard lock(mutex_);
    installs_.push_back(release);
    return install_result_;
  }

  void fail_init(std::string error) {
    std::lock_guard lock(mutex_);
    init_result_ = std::unexpected(std::move(error));
  }
  void answer(UpdateCheckResult result) {
    std::lock_guard lock(mutex_);
    check_result_ = std::move(result);
  }
  void fail_install(std::string error) {
    std::lock_guard lock(mutex_);
    install_result_ = std::unexpected(std::move(error));
  }
  int checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
  }
  // The releases handed to download_and_install, in order.
  std::vector<UpdateRelease> installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
  }

 private:
  mutable std::mutex mutex_;
  std::expected<void, std::string> init_result_;
  UpdateCheckResult check_result_{std::nullopt};
  std::expected<void, std::string> install_result_;
  int checks_ = 0;
  std::vector<UpdateRelease> installs_;
};

}  // namespace quillmere
