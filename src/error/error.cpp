#include "error/error.h"

#include "http/failure.h"
#include "log/log.h"
#include "manifest/manifest_error.h"

namespace quillmor::error {

Error::Error(std::string code) : code_(std::move(code)) {}

Error Error::with_details(std::string code,
                          std::initializer_list<std::pair<std::string_view, std::uint64_t>> pairs) {
  Error error(std::move(code));
  for (const auto& [name, value] : pairs) error.details_[name] = value;
  return error;
}

Error Error::unexpected() { return Error("unexpected"); }
Error Error::network() { return Error("network_error"); }
Error Error::keychain() { return Error("keychain_unavailable"); }

Error Error::from(const manifest::ManifestError& failure) {
  using manifest::ManifestError;
  switch (failure.kind()) {
    case ManifestError::Network: return Error("network_error");
    case ManifestError::SignatureInvalid: return Error("manifest_signature_invalid");
    case ManifestError::LauncherOutdated: return Error("launcher_outdated");
    case ManifestError::Rollback: return Error("manifest_rollback");
    case ManifestError::PlatformUnsupported: return Error("platform_unsupported");
    case ManifestError::StorageUnavailable: return Error("storage_unavailable");
    case ManifestError::Unexpected: return Error("unexpected");
    case ManifestError::Invalid:
      log::line(log::concat("invalid manifest: ", failure.message()));
      return Error("manifest_invalid");
  }
  return Error::unexpected();
}

Error Error::from(const http::Failure& failure) {
  return failure.kind == http::FailureKind::Decode ? Error::unexpected() : Error::network();
}

nlohmann::ordered_json Error::to_json() const {
  nlohmann::ordered_json out;
  out["code"] = code_;
  if (!details_.empty()) {
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    for (const auto& [name, value] : details_) details[std::string(name)] = value;
    out["details"] = std::move(details);
  }
  return out;
}

}  // namespace quillmor::error
