/*
 * Checks that to_error gives the code "network_error" for every failure kind except Decode. A
 * Decode failure gives "unexpected" and writes nothing to standard error.
 */
#include "http/failure.h"

#include <gtest/gtest.h>

namespace quillmor::http {
namespace {

TEST(FailureCode, IsUnexpectedOnlyForADecodeFailure) {
  for (auto kind : {FailureKind::Builder, FailureKind::Request, FailureKind::Redirect, FailureKind::Status,
                    FailureKind::Body, FailureKind::Upgrade}) {
    // Streaming the kind as an integer names which kind failed.
    EXPECT_EQ(to_error(Failure{kind, "boom"}).code(), "network_error") << static_cast<int>(kind);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(to_error(Failure{FailureKind::Decode, "not JSON"}).code(), "unexpected");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quillmor::http
