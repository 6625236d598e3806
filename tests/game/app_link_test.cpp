/*
 * Checks that AppLink runs a callback on the application only between attach and cut, returning
 * whether it ran, so the counter ends at exactly one.
 */
#include "game/app_link.h"

#include <gtest/gtest.h>

#include "support/fake_app_handle.h"

namespace quillmor::game {
namespace {

TEST(AppLink, ReachesTheApplicationOnlyWhileAttached) {
  AppLink link;
  testing::FakeAppHandle app;
  int reached = 0;
  auto touch = [&](platform::AppHandle&) { ++reached; };
  EXPECT_FALSE(link.reach(touch));
  link.attach(app);
  EXPECT_TRUE(link.reach(touch));
  link.cut();
  EXPECT_FALSE(link.reach(touch));
  EXPECT_EQ(reached, 1);
}

}  // namespace
}  // namespace quillmor::game
