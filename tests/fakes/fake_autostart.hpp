#pragma once
// Launch at login as a flag, with an error a test can switch on.

#include <mutex>
#include <optional>

#include "platform/autostart.hpp"

namespace quillmere {

class FakeAutostart final : public Autostart {
 public:
  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }
  std::expected<bool, std::string> is_enabled() const override {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    if (query_error_) return std::unexpected(*query_error_);
    return enabled_;
  }

  // Every later call fails with `error`; none clears it.
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  // Only is_enabled fails with `error`; enable and disable go on working.
  void fail_queries_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    query_error_ = std::move(error);
  }
  // The flag itself, whatever the queries answer.
  bool enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  int changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::expected<void, std::string> change(bool enabled) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    enabled_ = enabled;
    ++changes_;
    return {};
  }

  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> query_error_;
  int changes_ = 0;
};

}  // namespace quillmere
