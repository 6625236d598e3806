/*
 * Checks how Error becomes its JSON and text forms, and how manifest and HTTP failures map onto
 * error codes. The JSON carries a details object only when there are details, and text() is the
 * bare code. Standard error is captured around each conversion, so the tests also pin down that
 * only an invalid manifest writes anything to the log.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include "http/failure.h"
#include "manifest/manifest_error.h"

namespace quillmor::error {
namespace {

TEST(Error, JsonCarriesDetailsOnlyWhenThereAreSome) {
  EXPECT_EQ(Error("install_cancelled").to_json().dump(), R"({"code":"install_cancelled"})");
  // The dump lists detail keys by name, not in the order given, so freeBytes comes before
  // neededBytes.
  EXPECT_EQ(Error::with_details("disk_space_low", {{"neededBytes", 20}, {"freeBytes", 10}}).to_json().dump(),
            R"({"code":"disk_space_low","details":{"freeBytes":10,"neededBytes":20}})");
  // A later pair with the same name replaces the earlier value.
  EXPECT_EQ(Error::with_details("disk_space_low", {{"freeBytes", 1}, {"freeBytes", 18446744073709551615ull}})
                .to_json()
                .dump(),
            R"({"code":"disk_space_low","details":{"freeBytes":18446744073709551615}})");
  // An empty details list counts as no details: the key is left out, not written as an empty
  // object.
  EXPECT_EQ(Error::with_details("x", {}).to_json().dump(), R"({"code":"x"})");
}

TEST(Error, TextFormIsTheCodeAlone) {
  EXPECT_EQ(Error::with_details("disk_space_low", {{"freeBytes", 1}}).text(), "disk_space_low");
  EXPECT_EQ(Error::unexpected().text(), "unexpected");
  EXPECT_EQ(Error::network().text(), "network_error");
  EXPECT_EQ(Error::keychain().text(), "keychain_unavailable");
}

TEST(Error, FromManifestErrorMapsEveryVariant) {
  using manifest::ManifestError;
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
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Standard error is captured per case, so a mapping that logged would fail with its code
    // named.
    EXPECT_EQ(Error::from(c.failure).to_json().dump(), std::string(R"({"code":")") + c.code + R"("})");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.code;
  }
}

TEST(Error, AnInvalidManifestsMessageGoesToStandardErrorOnly) {
  ::testing::internal::CaptureStderr();
  Error error = Error::from(manifest::ManifestError::invalid("files[3].size: expected an integer\nnext"));
  // The embedded newline comes out escaped as a backslash and n, so the message stays on one log
  // line, while the JSON gets only the code.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quillmor: invalid manifest: files[3].size: expected an integer\\nnext\n");
  EXPECT_EQ(error.to_json().dump(), R"({"code":"manifest_invalid"})");
}

TEST(Error, FromHttpFailureIsUnexpectedOnlyForADecodeFailure) {
  using http::FailureKind;
  for (auto kind : {FailureKind::Builder, FailureKind::Request, FailureKind::Redirect, FailureKind::Status,
                    FailureKind::Body, FailureKind::Upgrade}) {
    // The kind is streamed as its integer so a failing iteration names its variant.
    EXPECT_EQ(Error::from(http::Failure{kind, "boom"}).code(), "network_error") << static_cast<int>(kind);
  }
  ::testing::internal::CaptureStderr();
  // Decode is the one kind that maps to unexpected, and it logs nothing either.
  EXPECT_EQ(Error::from(http::Failure{FailureKind::Decode, "not JSON"}).code(), "unexpected");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quillmor::error
