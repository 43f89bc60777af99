/*
 * Checks that a Guarded value stops handing out access once a callback run under its exclusive
 * lock throws. After that, both lock and lock_shared return an empty result, and or_fatal turns
 * that empty result into a FatalError that carries the given message.
 */
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "util/guarded.hpp"

namespace quillmere {
namespace {

TEST(GuardedLock, BrokenOnceAHolderThrows) {
  Guarded<std::string, std::shared_mutex> value("kept");
  EXPECT_EQ(value.lock_shared([](const std::string& s) { return s; }), "kept");
  EXPECT_THROW(value.lock([](std::string& s) {
    s = "half";
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);

  // The write of "half" is never visible here: the poisoned guard refuses exclusive access as well
  // as shared access.
  EXPECT_FALSE(value.lock([](std::string&) {}).has_value());
  EXPECT_FALSE(value.lock_shared([](const std::string& s) { return s; }).has_value());
  try {
    or_fatal(value.lock_shared([](const std::string& s) { return s; }), "settings rwlock poisoned");
    FAIL() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "settings rwlock poisoned");
  }
}

}  // namespace
}  // namespace quillmere
