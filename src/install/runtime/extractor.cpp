/*
 * Checks and writes the entries of a runtime archive into the staging folder as the reader hands
 * them over, one `entry` call per entry in archive order, then one `finish` call. `entry` refuses
 * rejected kinds, lets the prefix folder and the folders above it pass as directories, maps every
 * other name to a path below the prefix, and writes only files listed in the runtime record, each
 * at most once. `write_file` streams the contents in pieces, hashing as it goes, and refuses any
 * size or SHA-256 that differs from the record. `finish` then reports a listed file no entry
 * delivered.
 */
#include "install/runtime/extractor.h"

#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "base/log/log.h"
#include "install/files/game_dir.h"
#include "install/files/hasher.h"
#include "platform/file.h"
#include "release/validation.h"

namespace quillmor::install::runtime {

namespace {

// Messages take the form "name: reason", with the name exactly as the archive gave it.
ExtractError refused(std::string_view name, std::string_view reason) {
  return ExtractError::invalid(log::concat(name, ": ", reason));
}

ExtractError io_at(std::string_view where, const std::error_code& error) {
  return ExtractError::io(platform::IoError::at(where, error));
}

// Strips every trailing slash and one leading "./": "./rt/bin/" becomes "rt/bin", and "/" becomes
// empty.
std::string_view normalise(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.starts_with("./")) name.remove_prefix(2);
  return name;
}

// A file that is closed when it goes out of scope, unless closed (and checked) before.
class OpenFile {
 public:
  // `where` is the path text put into every I/O error of this file.
  OpenFile(platform::File file, std::string where) : file_(std::move(file)), where_(std::move(where)) {}

  ExtractResult<void> write_all(std::span<const char> bytes) {
    if (auto error = file_.write_all(std::string_view(bytes.data(), bytes.size()))) return io_at(where_, error);
    return {};
  }

  ExtractResult<void> set_permissions(unsigned mode) {
    if (auto error = file_.set_permissions(mode)) return io_at(where_, error);
    return {};
  }

  ExtractResult<void> close() {
    if (auto error = file_.close()) return io_at(where_, error);
    return {};
  }

 private:
  platform::File file_;
  std::string where_;
};

}  // namespace

// `prefix_` is a reference into `runtime`, so the record must outlive the extractor.
Extractor::Extractor(const release::schema::Runtime& runtime, platform::Folder destination, Cancelled cancelled,
                     Progress progress)
    : prefix_(runtime.archive_prefix),
      destination_(std::move(destination), platform::InTheWay::Refused),
      cancelled_(std::move(cancelled)),
      progress_(std::move(progress)) {
  // Keys are the listed paths, pointing at the records; where a path is listed twice, `emplace`
  // keeps the first.
  for (const auto& file : runtime.files) expected_.emplace(file.path, &file);
}

ExtractResult<void> Extractor::entry(std::string_view name, EntryKind kind, EntryData& data) {
  // Cancellation is looked at once per entry, so a large file is written to its end before a
  // cancel is seen.
  if (cancelled_()) return ExtractError::cancelled();
  if (kind == EntryKind::Skip) return {};
  if (kind == EntryKind::Rejected) return refused(name, "links and special files are not allowed");

  const std::string_view normalised = normalise(name);
  // With prefix "a/b", "a" counts as a parent because `prefix_[1]` is '/', while "ab" does not.
  const bool parent_of_prefix = normalised.size() < prefix_.size() && prefix_.starts_with(normalised) &&
                                prefix_[normalised.size()] == '/';
  const bool prefix_or_above = normalised.empty() || normalised == "." || normalised == prefix_ ||
                               (kind == EntryKind::Directory && parent_of_prefix);
  // The prefix folder and the folders above it hold the runtime; a file cannot stand there.
  if (prefix_or_above && kind == EntryKind::Directory) return {};

  // A file named like the prefix or above it falls through to here, where `relative_path` decides
  // it.
  auto relative = relative_path(name, normalised);
  if (!relative) return std::move(relative).error();
  // A directory below the prefix is only checked; `write_file` makes the folders a file needs.
  if (kind == EntryKind::Directory) return {};

  auto listed = expected_.find(*relative);
  if (listed == expected_.end()) return refused(name, "not in runtime files");
  // The path is recorded before writing, so a second entry for it is refused whatever became of
  // the first.
  if (!seen_.insert(*relative).second) return refused(name, "duplicate entry");
  return write_file(name, *relative, *listed->second, data);
}

ExtractResult<std::string> Extractor::relative_path(std::string_view name, std::string_view normalised) const {
  std::string_view relative = normalised;
  if (!prefix_.empty()) {
    // At least one character must follow "prefix/": with prefix "rt", "rt/x" qualifies and "rt"
    // alone does not.
    const bool below_prefix = normalised.size() > prefix_.size() + 1 && normalised.starts_with(prefix_) &&
                              normalised[prefix_.size()] == '/';
    if (!below_prefix) return refused(name, "outside archivePrefix");
    relative.remove_prefix(prefix_.size() + 1);
  }
  // With an empty prefix, the whole normalised name is checked.
  if (!release::schema::is_relative_path(relative)) return refused(name, "invalid path");
  return std::string(relative);
}

ExtractResult<void> Extractor::write_file(std::string_view name, const std::string& relative,
                                          const release::schema::RuntimeFile& expected, EntryData& data) {
  // The folders inside the staging folder are the extraction's own; a file of the archive where
  // one must be is an error, not something to remove.
  const auto [parent, leaf] = files::split_parent(relative);
  auto folder = destination_.real(parent);
  if (!folder) return ExtractError::io(std::move(folder).error());

  // Nothing but this extraction writes into the fresh staging folder, so no link can stand at the
  // target; refusing links keeps it that way should one ever appear.
  auto opened = (*folder)->open_for_writing(leaf, {});
  if (!opened) return ExtractError::io(std::move(opened).error());
  OpenFile file(std::move(opened).value(), (*folder)->where(leaf));

  std::vector<char> buffer(kPieceBytes, 0);
  // One byte beyond the listed size is read so an oversized entry shows itself; for size 10 the
  // limit is 11. At the largest value, adding one would overflow, so the limit stays the size.
  const std::uint64_t limit = expected.size == std::numeric_limits<std::uint64_t>::max() ? expected.size
                                                                                         : expected.size + 1;
  std::uint64_t total = 0;
  files::Hasher hasher(files::HashKind::Sha256);
  while (total < limit) {
    const std::uint64_t room = limit - total;
    // The read is capped at what is left before the limit, so no more than one byte past the
    // listed size is ever asked for.
    const std::size_t want = room < buffer.size() ? static_cast<std::size_t>(room) : buffer.size();
    auto got = data.read(std::span<char>(buffer.data(), want));
    if (!got) return std::move(got).error();
    // A zero read ends the entry; an entry that ends short is caught by the size check after the
    // loop.
    if (*got == 0) break;
    total += *got;
    // This check comes before hashing and writing, so bytes past the listed size never reach the
    // file.
    if (total > expected.size) return refused(name, "larger than in runtime files");
    const std::string_view piece(buffer.data(), *got);
    hasher.update(piece);
    if (auto written = file.write_all(piece); !written) return written;
  }
  if (total != expected.size || hasher.finish() != expected.sha256) {
    return refused(name, "size or sha256 differs from runtime files");
  }

  // Permissions are set only once size and digest have matched, and before the close is checked.
  if (auto set = file.set_permissions(expected.executable ? 0755 : 0644); !set) return set;
  if (auto closed = file.close(); !closed) return closed;
  // Progress is reported once per verified, closed file.
  progress_();
  return {};
}

ExtractResult<void> Extractor::finish() const {
  // The map is walked in path order, so the missing path reported is the first in that order.
  for (const auto& [path, file] : expected_) {
    if (!seen_.contains(path)) return ExtractError::invalid(log::concat(path, " is missing in archive"));
  }
  return {};
}

}  // namespace quillmor::install::runtime
