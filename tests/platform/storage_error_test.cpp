#include "platform/storage_error.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmor::platform {
namespace {

TEST(StorageError, FullVolumesAreDiskFullEverythingElseIsUnavailable) {
  struct Case {
    IoError error;
    std::string code;
  };
  const std::vector<Case> cases = {
      {IoError::from_errno(ENOSPC), "disk_full"},
      {IoError::from_errno(EDQUOT), "disk_full"},
      {IoError::from(std::make_error_code(std::errc::no_space_on_device)), "disk_full"},
      {IoError::from_errno(EROFS), "storage_unavailable"},
      {IoError::from_errno(EACCES), "storage_unavailable"},
      {IoError::from_errno(EIO), "storage_unavailable"},
      {IoError::not_found("file vanished after write"), "storage_unavailable"},
      {IoError::other("path outside the game directory"), "storage_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    ::testing::internal::CaptureStderr();
    const Error error = storage_error(c.error);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code(), c.code);
    EXPECT_TRUE(error.details().empty());
    EXPECT_EQ(logged, "quillmor: storage error: " + c.error.message() + "\n");
  }
}

TEST(StorageError, SystemErrorsCarryTheSystemText) {
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), std::generic_category().message(ENOENT));
  EXPECT_TRUE(IoError::from_errno(ENOENT).is_not_found());
  EXPECT_EQ(IoError::from(std::error_code(EACCES, std::system_category())).errno_value(), EACCES);
}

}  // namespace
}  // namespace quillmor::platform
