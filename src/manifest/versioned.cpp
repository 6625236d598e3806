#include "manifest/versioned.h"

#include <cstdint>
#include <optional>

namespace quillmor::manifest::detail {
namespace {

// The "schemaVersion" of a document: a non-negative JSON integer on a top-level object.
std::optional<std::uint64_t> schema_version(const json::Value& document) {
  if (!document.is_object()) return std::nullopt;
  auto member = document.find("schemaVersion");
  if (member == document.end()) return std::nullopt;
  auto version = json::to_u64(*member);
  if (!version) return std::nullopt;
  return *version;
}

}  // namespace

Result<json::Value, ManifestError> read_version_1(std::string_view bytes, std::string_view name) {
  auto document = json::parse(bytes);
  if (!document) return ManifestError::invalid(log::concat(name, ": ", document.error().message));
  auto version = schema_version(*document);
  if (!version) return ManifestError::invalid(log::concat(name, ": no schemaVersion"));
  // A later layout may mean anything; this launcher must not guess at it.
  if (*version != 1) return ManifestError(ManifestError::LauncherOutdated);
  return std::move(document).value();
}

}  // namespace quillmor::manifest::detail
