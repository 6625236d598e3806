#include "release/manifest_error.h"

#include "base/error/codes.h"
#include "base/log/log.h"

namespace quillmor::release {

error::Error to_error(const ManifestError& failure) {
  using error::Error;
  namespace codes = error::codes;
  switch (failure.kind()) {
    case ManifestError::Network: return Error(codes::network_error);
    case ManifestError::SignatureInvalid: return Error(codes::manifest_signature_invalid);
    case ManifestError::LauncherOutdated: return Error(codes::launcher_outdated);
    case ManifestError::Rollback: return Error(codes::manifest_rollback);
    case ManifestError::PlatformUnsupported: return Error(codes::platform_unsupported);
    case ManifestError::StorageUnavailable: return Error(codes::storage_unavailable);
    case ManifestError::Unexpected: return Error(codes::unexpected);
    case ManifestError::Invalid:
      log::line(log::concat("invalid manifest: ", failure.message()));
      return Error(codes::manifest_invalid);
  }
  return Error::unexpected();
}

}  // namespace quillmor::release
