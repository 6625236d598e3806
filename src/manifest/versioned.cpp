#include "manifest/versioned.h"

namespace quillmor::manifest::detail {

Result<json::Value, ManifestError> read_version_1(std::string_view bytes, std::string_view name) {
  auto document = json::parse(bytes);
  if (!document) return ManifestError::invalid(log::concat(name, ": ", document.error().message));
  const json::Value& value = *document;
  const json::Value* version = nullptr;
  if (value.is_object()) {
    auto it = value.find("schemaVersion");
    if (it != value.end()) version = &*it;
  }
  auto number = version != nullptr ? json::to_u64(*version) : Result<std::uint64_t, json::ReadError>(json::ReadError{});
  if (!number) return ManifestError::invalid(log::concat(name, ": no schemaVersion"));
  // A later layout may mean anything; this launcher must not guess at it.
  if (*number != 1) return ManifestError(ManifestError::LauncherOutdated);
  return std::move(document).value();
}

}  // namespace quillmor::manifest::detail
