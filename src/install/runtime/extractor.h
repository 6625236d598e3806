#pragma once
// The checks every entry of a runtime archive must pass before a byte of it is written: its kind,
// its name against the archive prefix and the relative-path rule, its place in the manifest's
// file list, no second copy, and then, while it is written, its size and SHA-256.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "install/files/game_folders.h"
#include "install/runtime/extract_error.h"
#include "platform/folder.h"
#include "release/schema.h"

namespace quillmor::install::runtime {

// The class of an archive entry, decided by the reader from the archive's own metadata.
enum class EntryKind {
  File,       // written and verified
  Directory,  // checked; never created for its own sake
  Skip,       // a metadata record of the archive format
  Rejected,   // a link or a special file
};

// The contents of one entry, read in pieces.
class EntryData {
 public:
  virtual ~EntryData() = default;
  // Up to `buffer.size()` bytes; 0 at the end of the entry.
  virtual ExtractResult<std::size_t> read(std::span<char> buffer) = 0;
};

// An entry without contents.
class NoData final : public EntryData {
 public:
  ExtractResult<std::size_t> read(std::span<char>) override { return std::size_t{0}; }
};

class Extractor {
 public:
  using Cancelled = std::function<bool()>;
  using Progress = std::function<void()>;

  static constexpr std::size_t kPieceBytes = 262'144;

  // Borrows the runtime record for its whole life; `destination` is the open staging folder.
  Extractor(const release::schema::Runtime& runtime, platform::Folder destination, Cancelled cancelled,
            Progress progress);

  // `name` exactly as the archive gives it.
  ExtractResult<void> entry(std::string_view name, EntryKind kind, EntryData& data);
  // Every listed file has been written.
  ExtractResult<void> finish() const;

 private:
  ExtractResult<std::string> relative_path(std::string_view name, std::string_view normalised) const;
  ExtractResult<void> write_file(std::string_view name, const std::string& relative,
                                 const release::schema::RuntimeFile& expected, EntryData& data);

  const std::string& prefix_;
  std::map<std::string, const release::schema::RuntimeFile*, std::less<>> expected_;
  std::set<std::string, std::less<>> seen_;
  // The staging folder's own folders, made as the files that need them come.
  files::GameFolders destination_;
  Cancelled cancelled_;
  Progress progress_;
};

}  // namespace quillmor::install::runtime
