#pragma once
// A value behind a lock that counts as broken once a holder leaves its critical section by an
// exception: later holders are told so instead of seeing a value that may be half replaced.

#include <atomic>
#include <concepts>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "util/fatal_error.hpp"

namespace quillmere {

struct LockPoisoned {};

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  explicit Guarded(T value = T{}) : value_(std::move(value)) {}

  // Runs `fn(T&)` under an exclusive lock.
  template <class F>
  auto lock(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, LockPoisoned> {
    std::unique_lock guard(mutex_);
    return run(std::forward<F>(fn), value_);
  }

  // Runs `fn(const T&)` under a shared lock.
  template <class F>
  requires std::same_as<Mutex, std::shared_mutex>
  auto lock_shared(F&& fn) const -> std::expected<std::invoke_result_t<F, const T&>, LockPoisoned> {
    std::shared_lock guard(mutex_);
    return run(std::forward<F>(fn), value_);
  }

 private:
  template <class F, class V>
  auto run(F&& fn, V& value) const -> std::expected<std::invoke_result_t<F, V&>, LockPoisoned> {
    if (poisoned_) return std::unexpected(LockPoisoned{});
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, V&>>) {
        std::forward<F>(fn)(value);
        return {};
      } else {
        return std::forward<F>(fn)(value);
      }
    } catch (...) {
      // A shared holder marks the lock too; the flag is atomic for that case.
      poisoned_.store(true);
      throw;
    }
  }

  mutable Mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_;
};

// The result of a lock whose breakage is fatal, with `text` as the fatal error's message.
template <class R>
R or_fatal(std::expected<R, LockPoisoned>&& result, const char* text) {
  if (!result) throw FatalError(text);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace quillmere
