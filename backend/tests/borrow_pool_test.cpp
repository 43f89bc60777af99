#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "borrow_pool.hpp"

namespace quillmere::backend {
namespace {

using namespace std::chrono_literals;

struct Item {
  int number;
};

class BorrowPoolTest : public ::testing::Test {
 protected:
  BorrowPool<Item> pool(std::size_t limit, std::chrono::milliseconds wait) {
    return BorrowPool<Item>(
        [this]() -> std::expected<std::unique_ptr<Item>, std::string> {
          if (fail_loads_) return std::unexpected("cannot load");
          return std::make_unique<Item>(Item{++loaded_});
        },
        limit, wait);
  }

  int loaded_ = 0;
  bool fail_loads_ = false;
};

TEST_F(BorrowPoolTest, LendsIdleItemsBeforeMakingNewOnesUpToTheLimit) {
  auto items = pool(2, 50ms);
  auto first = items.borrow();
  auto second = items.borrow();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(loaded_, 2);
  items.give_back(std::move(*first));
  auto again = items.borrow();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->number, 1) << "the idle item is lent again";
  EXPECT_EQ(loaded_, 2);
}

TEST_F(BorrowPoolTest, AllInUseForTheWholeWaitIsBusy) {
  auto items = pool(1, 200ms);
  auto held = items.borrow();
  ASSERT_TRUE(held);
  auto started = std::chrono::steady_clock::now();
  auto turned_away = items.borrow();
  ASSERT_FALSE(turned_away);
  EXPECT_EQ(turned_away.error().kind, BorrowFailure::busy);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST_F(BorrowPoolTest, AnItemGivenBackDuringTheWaitIsLent) {
  auto items = pool(1, 10s);
  auto held = items.borrow();
  ASSERT_TRUE(held);
  auto waiting = std::async(std::launch::async, [&] { return items.borrow(); });
  std::this_thread::sleep_for(50ms);
  items.give_back(std::move(*held));
  auto lent = waiting.get();
  ASSERT_TRUE(lent);
  EXPECT_EQ((*lent)->number, 1);
}

TEST_F(BorrowPoolTest, AFailedLoadFreesItsPlace) {
  auto items = pool(1, 50ms);
  fail_loads_ = true;
  auto failed = items.borrow();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, BorrowFailure::load_failed);
  EXPECT_EQ(failed.error().message, "cannot load");
  fail_loads_ = false;
  EXPECT_TRUE(items.borrow()) << "the failed load still counted against the limit";
}

}  // namespace
}  // namespace quillmere::backend
