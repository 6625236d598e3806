/*
 * Checks how each ManifestError kind becomes an error::Error and its JSON form. Every kind
 * serializes to a bare {"code": ...} object. An invalid-manifest error keeps its detail out of the
 * JSON and writes it, with control characters escaped, as one line on standard error.
 */
#include "release/manifest_error.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmor::release {
namespace {

TEST(ManifestErrorCode, EveryVariantHasItsCode) {
  struct Case {
    ManifestError failure;
    const char* code;
  };
  const Case cases[] = {
      {ManifestError::Network, "network_error"},
      {ManifestError::SignatureInvalid, "manifest_signature_invalid"},
      {ManifestError::LauncherOutdated, "launcher_outdated"},
      {ManifestError::Rollback, "manifest_rollback"},
      {ManifestError::PlatformUnsupported, "platform_unsupported"},
      {ManifestError::StorageUnavailable, "storage_unavailable"},
      {ManifestError::Unexpected, "unexpected"},
  };
  // Standard error is captured for every kind to prove that converting these kinds prints nothing.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(to_error(c.failure).to_json().dump(), std::string(R"({"code":")") + c.code + R"("})");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.code;
  }
}

TEST(ManifestErrorCode, AnInvalidManifestsMessageGoesToStandardErrorOnly) {
  ::testing::internal::CaptureStderr();
  // The message holds a real newline, which the expected output below shows escaped as backslash-n
  // so the diagnostic stays on one line.
  error::Error error = to_error(ManifestError::invalid("files[3].size: expected an integer\nnext"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quillmor: invalid manifest: files[3].size: expected an integer\\nnext\n");
  EXPECT_EQ(error.to_json().dump(), R"({"code":"manifest_invalid"})");
}

}  // namespace
}  // namespace quillmor::release
