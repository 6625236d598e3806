#pragma once
// The release side's error: why a channel could not be resolved to a trusted manifest.

#include <string>
#include <utility>

#include "base/error/error.h"

namespace quillmor::release {

class ManifestError {
 public:
  // In declaration order; the page code of each is chosen by to_error.
  enum Kind {
    Network,
    SignatureInvalid,
    LauncherOutdated,
    Rollback,
    PlatformUnsupported,
    StorageUnavailable,
    Unexpected,
    Invalid,  // carries a diagnostic message for standard error
  };

  ManifestError(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static ManifestError invalid(std::string message) { return ManifestError(Invalid, std::move(message)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const ManifestError&, const ManifestError&) = default;

 private:
  ManifestError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// The page's code for a failure; Invalid also writes its message to standard error.
error::Error to_error(const ManifestError& failure);

}  // namespace quillmor::release
