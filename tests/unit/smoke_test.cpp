/*
 * Checks that asking a handle for state throws logic_error when the app behind it has nothing
 * wired.
 */
#include <gtest/gtest.h>

#include "app/app_handle.hpp"

TEST(AppHandle, UnwiredServiceIsAClearError) {
  quillmere::AppHandle handle(std::make_shared<quillmere::App>());
  EXPECT_THROW(handle.state(), std::logic_error);
}
