#include "manifest/versioned.h"

#include <cmath>
#include <cstdint>

namespace quillmor::manifest::detail {
namespace {

enum class SchemaVersion { Missing, One, Other };

// The "schemaVersion" of a document: a non-negative JSON integer on a top-level object.
SchemaVersion schema_version(const json::Value& document) {
  if (!document.is_object()) return SchemaVersion::Missing;
  auto member = document.find("schemaVersion");
  if (member == document.end()) return SchemaVersion::Missing;
  if (auto version = json::to_u64(*member)) return *version == 1 ? SchemaVersion::One : SchemaVersion::Other;
  // An integer beyond 64 bits (which the reader holds as a double) is still a version, one this
  // launcher cannot know.
  if (member->is_number_float() && member->get<double>() >= std::ldexp(1.0, 64)) return SchemaVersion::Other;
  return SchemaVersion::Missing;
}

}  // namespace

Result<json::Value, ManifestError> read_version_1(std::string_view bytes, std::string_view name) {
  auto document = json::parse(bytes);
  if (!document) return ManifestError::invalid(log::concat(name, ": ", document.error().message));
  const SchemaVersion version = schema_version(*document);
  if (version == SchemaVersion::Missing) return ManifestError::invalid(log::concat(name, ": no schemaVersion"));
  // A later layout may mean anything; this launcher must not guess at it.
  if (version == SchemaVersion::Other) return ManifestError(ManifestError::LauncherOutdated);
  return std::move(document).value();
}

}  // namespace quillmor::manifest::detail
