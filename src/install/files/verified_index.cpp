#include "install/files/verified_index.h"

#include <nlohmann/json.hpp>

#include "base/json/strict.h"
#include "install/files/storage_error.h"
#include "platform/atomic_write.h"
#include "platform/fs.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

std::optional<IndexEntry> read_entry(const json::Value& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::nullopt;
  auto size = reader->u64("size");
  auto mtime = reader->u64("mtime");
  auto hash = reader->string("hash");
  if (!size || !mtime || !hash) return std::nullopt;
  return IndexEntry{*size, *mtime, std::move(hash).value()};
}

// One JSON string as nlohmann writes it: the same escapes, and the same exception for text that
// is not UTF-8.
void append_string(std::string& out, const std::string& text) { out += nlohmann::json(text).dump(); }

}  // namespace

fs::path VerifiedIndex::file_path(const fs::path& game_dir) { return game_dir / ".quillmor" / "index.json"; }

std::optional<VerifiedIndex> VerifiedIndex::parse(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::nullopt;
  auto root = json::ObjectReader::of(*document);
  if (!root) return std::nullopt;
  auto release_id = root->string("releaseId");
  auto files = root->member("files");
  if (!release_id || !files || !(*files)->is_object()) return std::nullopt;

  VerifiedIndex index;
  index.release_id = std::move(release_id).value();
  for (const auto& [path, value] : (*files)->items()) {
    auto entry = read_entry(value);
    if (!entry) return std::nullopt;
    index.files.emplace(path, std::move(*entry));
  }
  return index;
}

// Written piece by piece rather than through an ordered_json document, whose every member
// insertion searches the members before it: thousands of entries would cost a quadratic number
// of key comparisons. The map's order is the file's order, so nothing needs sorting.
std::string VerifiedIndex::serialise() const {
  std::string out;
  out.reserve(64 + files.size() * 160);
  out += "{\"releaseId\":";
  append_string(out, release_id);
  out += ",\"files\":{";
  bool first = true;
  for (const auto& [path, entry] : files) {
    if (!first) out.push_back(',');
    first = false;
    append_string(out, path);
    out += ":{\"size\":";
    out += std::to_string(entry.size);
    out += ",\"mtime\":";
    out += std::to_string(entry.mtime);
    out += ",\"hash\":";
    append_string(out, entry.hash);
    out.push_back('}');
  }
  out += "}}";
  return out;
}

VerifiedIndex VerifiedIndex::load(const fs::path& game_dir) {
  auto text = platform::read_file(file_path(game_dir));
  if (!text.ok()) return {};
  auto index = parse(*text);
  if (!index) return {};
  return std::move(*index);
}

Result<void> VerifiedIndex::save(const VerifiedIndex& index, const fs::path& game_dir) {
  std::string bytes;
  try {
    bytes = index.serialise();
  } catch (const nlohmann::json::exception&) {
    return Error::unexpected();
  }
  // The index is only a cache: a folder standing at its name (which no rename can replace) is
  // removed rather than failing every save.
  const fs::path path = file_path(game_dir);
  std::error_code error;
  if (fs::symlink_status(path, error).type() == fs::file_type::directory) {
    fs::remove_all(path, error);
    if (error) return storage_error(IoError::from(error));
  }
  auto written = platform::write_atomically(path, bytes);
  if (!written.ok()) return storage_error(IoError::from(written.error()));
  return {};
}

}  // namespace quillmor::install::files
