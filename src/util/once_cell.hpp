#pragma once
// A value that is set once and from then on only read, from any thread.

#include <atomic>
#include <mutex>
#include <optional>

namespace quillmere {

template <class T>
class OnceCell {
 public:
  // False when a value was already set; the first one stays.
  bool set(T value) {
    bool stored = false;
    std::call_once(once_, [&] {
      value_ = std::move(value);
      ready_.store(true, std::memory_order_release);
      stored = true;
    });
    return stored;
  }

  // The value, or null while none is set.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag once_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace quillmere
