/*
 * Records posts and permission requests under a mutex. request_permission answers at once with the
 * fixed `grants` value, and click passes a category to the stored handler.
 */
#pragma once
// A notifier that records every post and lets a test click a notification.

#include <mutex>
#include <vector>

#include "platform/notifier.hpp"

namespace quillmere {

class FakeNotifier final : public Notifier {
 public:
  struct Posted {
    std::string title;
    std::string body;
    std::string category;
    // Comparing all three strings lets a test compare posted() with a list of expected posts.
    friend bool operator==(const Posted&, const Posted&) = default;
  };

  explicit FakeNotifier(bool has_bundle = true, bool grants = true) : has_bundle_(has_bundle), grants_(grants) {}

  bool has_bundle() const override { return has_bundle_; }
  void request_permission(PermissionAnswer answer) override {
    {
      std::lock_guard lock(mutex_);
      ++permission_requests_;
    }
    // Called after the lock is released, on the caller's thread, before request_permission
    // returns.
    answer(grants_);
  }
  std::expected<void, std::string> post(const std::string& title, const std::string& body,
                                        const std::string& category) override {
    std::lock_guard lock(mutex_);
    posted_.push_back({title, body, category});
    // Always succeeds, whatever has_bundle or the permission answer was.
    return {};
  }
  void set_click_handler(ClickHandler handler) override {
    std::lock_guard lock(mutex_);
    on_click_ = std::move(handler);
  }

  // A click on a notification of `category`.
  void click(const std::string& category) {
    ClickHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_click_;
    }
    // Does nothing when no handler is set. The handler is copied so it runs without the lock.
    if (handler) handler(category);
  }

  std::vector<Posted> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  int permission_requests() const {
    std::lock_guard lock(mutex_);
    return permission_requests_;
  }
  bool has_click_handler() const override {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(on_click_);
  }

 private:
  const bool has_bundle_;
  const bool grants_;
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
  ClickHandler on_click_;
  int permission_requests_ = 0;
};

}  // namespace quillmere
