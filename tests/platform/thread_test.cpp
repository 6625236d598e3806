#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace quillmor::platform {
namespace {

TEST(ThreadWithStack, RunsTheWorkOnAThreadWithThatStack) {
  std::size_t stack = 0;
  const bool ran = run_on_thread_with_stack(8 * 1024 * 1024, [&stack] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack), 0);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});
}

}  // namespace
}  // namespace quillmor::platform
