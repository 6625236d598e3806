#pragma once
// The verified index "index.json": what was true of each file when it was last found or made
// correct, so that an unchanged asset store is checked by size and time alone.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/error/result.h"
#include "platform/folder.h"

namespace quillmor::install::files {

struct IndexEntry {
  std::uint64_t size = 0;
  // Nanoseconds since the Unix epoch.
  std::uint64_t mtime = 0;
  // Lowercase hexadecimal digest of the target's kind.
  std::string hash;

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct VerifiedIndex {
  // Empty in an index that was missing or unreadable.
  std::string release_id;
  // By relative path; std::string orders bytes as unsigned, which is the file's path order.
  std::map<std::string, IndexEntry> files;

  // ".quillmor/index.json" inside the game directory.
  static std::filesystem::path file_path(const std::filesystem::path& game_dir);

  // The index on disk. Anything missing, unreadable or not exactly an index (a repeated key, a
  // negative or fractional number, a missing member) gives an empty index: it costs a re-hash,
  // never an error.
  static VerifiedIndex load(const std::filesystem::path& game_dir);
  // The same in the open game directory `game`, which a preparation holds already.
  static VerifiedIndex load(const platform::Folder& game);
  // Replaces the file atomically, unless it already holds these bytes. "unexpected" when the
  // JSON cannot be produced; a write failure goes through the storage-error mapping.
  static Result<void> save(const VerifiedIndex& index, const std::filesystem::path& game_dir);
  static Result<void> save(const VerifiedIndex& index, const platform::Folder& game);

  // The strict reading and the compact writing of the file's bytes.
  static std::optional<VerifiedIndex> parse(std::string_view text);
  // Throws nlohmann::json::exception for text that is not UTF-8.
  std::string serialise() const;

  friend bool operator==(const VerifiedIndex&, const VerifiedIndex&) = default;
};

}  // namespace quillmor::install::files
