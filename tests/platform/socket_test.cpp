#include "platform/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace quillmor::platform {
namespace {

TEST(Socket, ReadinessIsWhatTheSocketCouldDoNow) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const Readiness idle = readiness_now(pair[0], true, false);
  EXPECT_FALSE(idle.reported);
  EXPECT_FALSE(idle.readable);
  const Readiness room = readiness_now(pair[0], false, true);
  EXPECT_TRUE(room.reported);
  EXPECT_TRUE(room.writable);
  EXPECT_FALSE(room.readable);

  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  const Readiness data = readiness_now(pair[0], true, false);
  EXPECT_TRUE(data.reported);
  EXPECT_TRUE(data.readable);
  EXPECT_FALSE(data.writable);

  EXPECT_EQ(close_socket(pair[1]), 0);
  // The peer's end makes the socket ready both ways, whatever was asked: the next call says why.
  char byte = 0;
  ASSERT_EQ(::read(pair[0], &byte, 1), 1);
  const Readiness hung_up = readiness_now(pair[0], true, false);
  EXPECT_TRUE(hung_up.readable);
  EXPECT_TRUE(hung_up.writable);
  EXPECT_EQ(close_socket(pair[0]), 0);
}

TEST(Socket, ClosingSaysWhenThereWasNothingToClose) {
  const auto opened = open_stream_socket(AF_INET);
  ASSERT_TRUE(opened) << opened.error().message();
  const int fd = *opened;
  EXPECT_EQ(close_socket(fd), 0);
  errno = 0;
  EXPECT_EQ(close_socket(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace quillmor::platform
