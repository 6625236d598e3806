#pragma once
// Rollback protection: for every environment and channel, the sequence and hash of the last
// channel pointer a release was installed from, kept in "channels.json". An older pointer, or a
// different one at the same sequence, is refused, so a replayed but correctly signed pointer
// cannot take the game back to an older release.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "base/json/strict.h"
#include "release/manifest_error.h"

namespace quillmor::release::state {

struct Accepted {
  std::uint64_t sequence = 0;
  std::string sha256;  // of the pointer's bytes as downloaded

  friend bool operator==(const Accepted&, const Accepted&) = default;
};

// Keyed by "{environment}/{channel}", in byte order.
using AcceptedMap = std::map<std::string, Accepted, std::less<>>;

class AcceptedPointers {
 public:
  explicit AcceptedPointers(std::filesystem::path file) : file_(std::move(file)) {}

  // Nothing is kept in memory: every call reads the file again. A missing file is an empty map;
  // a corrupted one is reported on standard error and read as empty; any other read failure is
  // StorageUnavailable.
  Result<AcceptedMap, ManifestError> load() const;
  // Success unless the key holds a higher sequence, or the same sequence with another hash.
  Result<void, ManifestError> check(std::string_view key, std::uint64_t sequence, std::string_view sha256) const;
  // Stores the entry, keeping every other as loaded. Rollback when the file meanwhile holds a
  // higher sequence for the key; StorageUnavailable when it cannot be saved.
  Result<void, ManifestError> record(std::string_view key, std::uint64_t sequence, std::string_view sha256) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// The entries of the file's text; a text that is not exactly such a file is an error.
Result<AcceptedMap, json::ReadError> parse(std::string_view text);
// The file's text: indented by two spaces, entries in key order, no final line feed.
std::string serialize(const AcceptedMap& entries);

}  // namespace quillmor::release::state
