#pragma once
// A pool of costly objects that threads borrow one at a time: idle ones are lent first, new
// ones are made up to a limit, and a borrower waits a bounded time for one to come back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::backend {

enum class BorrowFailure { busy, load_failed };

template <class Item>
class BorrowPool {
 public:
  using Load = std::function<std::expected<std::unique_ptr<Item>, std::string>()>;

  struct Failure {
    BorrowFailure kind;
    std::string message;
  };

  BorrowPool(Load load, std::size_t limit, std::chrono::milliseconds wait)
      : load_(std::move(load)), limit_(limit == 0 ? 1 : limit), wait_(wait) {}

  // Takes an item made elsewhere (the first, loaded at start) into the pool.
  void add_idle(std::unique_ptr<Item> item) {
    std::lock_guard lock(mutex_);
    ++existing_;
    idle_.push_back(std::move(item));
  }

  std::expected<std::unique_ptr<Item>, Failure> borrow() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait_, [&] { return !idle_.empty() || existing_ < limit_; })) {
      return std::unexpected(Failure{BorrowFailure::busy, "all " + std::to_string(limit_) + " in use"});
    }
    if (!idle_.empty()) {
      auto item = std::move(idle_.back());
      idle_.pop_back();
      return item;
    }
    ++existing_;
    lock.unlock();
    auto loaded = load_();
    if (loaded) return std::move(*loaded);
    lock.lock();
    --existing_;
    changed_.notify_one();
    return std::unexpected(Failure{BorrowFailure::load_failed, loaded.error()});
  }

  void give_back(std::unique_ptr<Item> item) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(item));
    changed_.notify_one();
  }

 private:
  Load load_;
  std::size_t limit_;
  std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Item>> idle_;
  std::size_t existing_ = 0;
};

}  // namespace quillmere::backend
