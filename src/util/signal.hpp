#pragma once
// A list of subscribers that a publisher calls in the order they subscribed, on the publisher's
// thread. Subscribing while another thread publishes is safe: each publish calls the list as it
// stood when the publish began.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmere {

template <class... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  void subscribe(Slot slot) {
    std::lock_guard guard(mutex_);
    auto next = std::make_shared<std::vector<Slot>>(*slots_);
    next->push_back(std::move(slot));
    slots_ = std::move(next);
  }

  void publish(Args... args) const {
    std::shared_ptr<const std::vector<Slot>> slots;
    {
      std::lock_guard guard(mutex_);
      slots = slots_;
    }
    for (const auto& slot : *slots) slot(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<Slot>> slots_ = std::make_shared<std::vector<Slot>>();
};

}  // namespace quillmere
