#include "install/files/verified_index.h"

#include <nlohmann/json.hpp>

#include "base/json/event_reader.h"
#include "install/files/game_dir.h"
#include "platform/atomic_write.h"
#include "platform/file_status.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"
#include "platform/storage_error.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

// Reads the index straight from the parser's events, without building a document first: the
// file holds an entry for every file of the game. It accepts exactly what the strict reader and
// the typed readers accept, with every required member.
class IndexReader final : public json::EventReader {
 public:
  explicit IndexReader(VerifiedIndex& out) : out_(out) {}

 private:
  // The places of values, and the kinds of the objects that hold them.
  enum : int { Root, ReleaseId, Files, Entry, Size, Mtime, Hash };

  int root() const override { return Root; }
  int place(int object, const std::string& key) const override {
    switch (object) {
      case Root: return key == "releaseId" ? ReleaseId : key == "files" ? Files : kIgnored;
      case Files: return Entry;
      case Entry:
        if (key == "size") return Size;
        if (key == "mtime") return Mtime;
        if (key == "hash") return Hash;
        return kIgnored;
      default: return kWrong;
    }
  }
  bool text(int at, std::string& value) override {
    if (at == ReleaseId) {
      release_id_ = true;
      out_.release_id = std::move(value);
      return true;
    }
    if (at != Hash) return false;
    hash_ = true;
    entry_->second.hash = std::move(value);
    return true;
  }
  bool unsigned_integer(int at, std::uint64_t value) override {
    if (at == Size) {
      size_ = true;
      entry_->second.size = value;
      return true;
    }
    if (at != Mtime) return false;
    mtime_ = true;
    entry_->second.mtime = value;
    return true;
  }
  int open(int at) override {
    if (at == Files) files_ = true;
    if (at == Entry) size_ = mtime_ = hash_ = false;
    return at == Root || at == Files || at == Entry ? at : kWrong;
  }
  bool close(int kind) override {
    if (kind == Entry) return size_ && mtime_ && hash_;
    return kind != Root || (release_id_ && files_);
  }
  bool takes_keys(int kind) const override { return kind == Files; }
  bool record_key(int, std::string& path) override {
    auto [entry, made] = out_.files.try_emplace(std::move(path));
    entry_ = entry;
    return made;
  }

  VerifiedIndex& out_;
  bool release_id_ = false;
  bool files_ = false;
  std::map<std::string, IndexEntry>::iterator entry_;
  bool size_ = false;
  bool mtime_ = false;
  bool hash_ = false;
};

// One JSON string as nlohmann writes it: the same escapes, and the same exception for text that
// is not UTF-8.
void append_string(std::string& out, const std::string& text) { out += nlohmann::json(text).dump(); }

}  // namespace

fs::path VerifiedIndex::file_path(const fs::path& game_dir) { return game_dir / ".quillmor" / "index.json"; }

std::optional<VerifiedIndex> VerifiedIndex::parse(std::string_view text) {
  VerifiedIndex index;
  IndexReader reader(index);
  if (!reader.read(text)) return std::nullopt;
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

namespace {

// The folder of the launcher's own inside the game directory, and the index's name in it.
constexpr std::string_view kFolder = ".quillmor";
constexpr std::string_view kName = "index.json";

}  // namespace

VerifiedIndex VerifiedIndex::load(const fs::path& game_dir) {
  auto game = platform::Folder::open(game_dir);
  if (!game) return {};
  return load(*game);
}

VerifiedIndex VerifiedIndex::load(const platform::Folder& game) {
  // Read through the launcher's folder as it stands, never through a link where it belongs.
  auto folder = game.open_real(kFolder);
  if (!folder) return {};
  auto text = platform::read_file(*folder, kName);
  if (!text.ok()) return {};
  auto index = parse(*text);
  if (!index) return {};
  return std::move(*index);
}

Result<void> VerifiedIndex::save(const VerifiedIndex& index, const fs::path& game_dir) {
  auto game = platform::Folder::make(game_dir);
  if (!game) return platform::storage_error(game.error());
  return save(index, *game);
}

Result<void> VerifiedIndex::save(const VerifiedIndex& index, const platform::Folder& game) {
  std::string bytes;
  try {
    bytes = index.serialise();
  } catch (const nlohmann::json::exception&) {
    return Error::unexpected();
  }
  // Never written through a link where the launcher's folder belongs: it is made a real folder,
  // and the index written and renamed through it.
  auto folder = game.make_real(kFolder, platform::InTheWay::Replaced);
  if (!folder) return platform::storage_error(folder.error());
  // The index is only a cache: a folder standing at its name (which no rename can replace) is
  // removed rather than failing every save.
  if (auto status = folder->status(kName); status && *status && (*status)->kind == platform::FileKind::Directory) {
    if (auto removed = platform::remove_tree(*folder, kName); !removed) return platform::storage_error(removed.error());
  }
  // A check that found everything as the index says leaves it as it was: it is not written again.
  auto written = platform::write_atomically_if_changed(*folder, kName, bytes);
  if (!written.ok()) return platform::storage_error(written.error());
  return {};
}

}  // namespace quillmor::install::files
