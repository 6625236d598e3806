/*
 * Maps each ManifestError kind to its error::Error code; only Invalid also logs, writing its
 * diagnostic message before returning the code.
 */
#include "release/manifest_error.h"

#include "base/error/codes.h"
#include "base/log/log.h"

namespace quillmor::release {

error::Error to_error(const ManifestError& failure) {
  using error::Error;
  namespace codes = error::codes;
  switch (failure.kind()) {
    case ManifestError::Network: return Error(codes::kNetworkError);
    case ManifestError::SignatureInvalid: return Error(codes::kManifestSignatureInvalid);
    case ManifestError::LauncherOutdated: return Error(codes::kLauncherOutdated);
    case ManifestError::Rollback: return Error(codes::kManifestRollback);
    case ManifestError::PlatformUnsupported: return Error(codes::kPlatformUnsupported);
    case ManifestError::StorageUnavailable: return Error(codes::kStorageUnavailable);
    case ManifestError::Unexpected: return Error(codes::kUnexpected);
    case ManifestError::Invalid:
      log::line(log::concat("invalid manifest: ", failure.message()));
      return Error(codes::kManifestInvalid);
  }
  // Reached only for a Kind value outside the enumeration, such as one cast from an integer, since
  // the switch names every kind.
  return Error::unexpected();
}

}  // namespace quillmor::release
