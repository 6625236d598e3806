#include "release/versioned.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quillmor::release::detail {
namespace {

enum class SchemaVersion { Missing, One, Other };

bool is_plain_integer_literal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The "schemaVersion" of a document: a non-negative JSON integer on a top-level object.
SchemaVersion schema_version(const json::Value& document, std::string_view bytes) {
  if (!document.is_object()) return SchemaVersion::Missing;
  auto member = document.find("schemaVersion");
  if (member == document.end()) return SchemaVersion::Missing;
  if (auto version = json::to_u64(*member)) return *version == 1 ? SchemaVersion::One : SchemaVersion::Other;
  // An integer literal beyond 64 bits (which the reader holds as a double) is still a version,
  // one this launcher cannot know; a number with a fraction or an exponent never is, however
  // large.
  if (member->is_number_float()) {
    auto text = json::top_level_float_text(bytes, "schemaVersion");
    if (text && is_plain_integer_literal(*text)) return SchemaVersion::Other;
  }
  return SchemaVersion::Missing;
}

}  // namespace

Result<json::Value, ManifestError> read_version_1(std::string_view bytes, std::string_view name) {
  auto document = json::parse(bytes);
  if (!document) return ManifestError::invalid(log::concat(name, ": ", document.error().message));
  const SchemaVersion version = schema_version(*document, bytes);
  if (version == SchemaVersion::Missing) return ManifestError::invalid(log::concat(name, ": no schemaVersion"));
  // A later layout may mean anything; this launcher must not guess at it.
  if (version == SchemaVersion::Other) return ManifestError(ManifestError::LauncherOutdated);
  return std::move(document).value();
}

}  // namespace quillmor::release::detail
