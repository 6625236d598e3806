#pragma once
// The gate of every versioned document of the release side (channel pointer, manifest): the
// schema version decides whether this launcher may read the rest at all.

#include <string_view>
#include <utility>

#include "base/error/result.h"
#include "base/json/strict.h"
#include "base/log/log.h"
#include "release/manifest_error.h"

namespace quillmor::release {

namespace detail {
// The parsed document when its "schemaVersion" is 1; LauncherOutdated for any other version;
// Invalid "{name}: ..." when it is not JSON or carries no usable version.
Result<json::Value, ManifestError> read_version_1(std::string_view bytes, std::string_view name);
}  // namespace detail

// Reads `bytes` as a document of schema version 1 into T (T::from_json).
template <class T>
Result<T, ManifestError> parse_versioned(std::string_view bytes, std::string_view name) {
  auto document = detail::read_version_1(bytes, name);
  if (!document) return std::move(document).error();
  auto record = T::from_json(*document);
  if (!record) return ManifestError::invalid(log::concat(name, ": ", record.error().message));
  return std::move(record).value();
}

}  // namespace quillmor::release
