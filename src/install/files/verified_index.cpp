#include "install/files/verified_index.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/strict.h"
#include "install/files/storage_error.h"
#include "platform/atomic_write.h"
#include "platform/fs.h"

namespace quillmor::install::files {

namespace fs = std::filesystem;

namespace {

using Sax = nlohmann::json_sax<json::Value>;

// Reads the index straight from the parser's events, without building a document first: the
// file holds an entry for every file of the game, and a document of thousands of small objects
// costs several times the reading itself. It accepts exactly what the strict reader and the
// typed readers accept: no repeated key anywhere (also inside members it ignores), unsigned
// integers for the numbers ("-0" being 0), text for the texts, and every required member.
class IndexReader final : public Sax {
 public:
  explicit IndexReader(VerifiedIndex& out) : out_(out) {}

  bool null() override { return ignored(); }
  bool boolean(bool) override { return ignored(); }
  // Only "-0" is a signed integer that is not negative.
  bool number_integer(number_integer_t v) override { return v == 0 ? number(0) : ignored(); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t, const string_t&) override { return ignored(); }
  bool string(string_t& v) override {
    switch (slot()) {
      case Slot::ReleaseId:
        release_id_ = true;
        out_.release_id = std::move(v);
        return true;
      case Slot::Hash:
        hash_ = true;
        entry_->second.hash = std::move(v);
        return true;
      case Slot::Ignored: return true;
      default: return false;
    }
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    switch (slot()) {
      case Slot::Root: return open(Frame::Root);
      case Slot::Files:
        files_ = true;
        return open(Frame::Files);
      case Slot::Entry:
        size_ = mtime_ = hash_ = false;
        return open(Frame::Entry);
      case Slot::Ignored: return open(Frame::Ignored);
      default: return false;
    }
  }
  bool key(string_t& k) override {
    Level& level = levels_.back();
    if (level.frame == Frame::Files) {
      auto [entry, made] = out_.files.try_emplace(std::move(k));
      if (!made) return false;
      entry_ = entry;
      level.key.clear();
      return true;
    }
    if (std::find(level.keys.begin(), level.keys.end(), k) != level.keys.end()) return false;
    level.keys.push_back(k);
    level.key = std::move(k);
    return true;
  }
  bool end_object() override {
    const Frame frame = levels_.back().frame;
    levels_.pop_back();
    if (frame == Frame::Entry) return size_ && mtime_ && hash_;
    if (frame == Frame::Root) return release_id_ && files_;
    return true;
  }
  bool start_array(std::size_t) override { return ignored() && open(Frame::Array); }
  bool end_array() override {
    levels_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Frame { Root, Files, Entry, Ignored, Array };
  // What the next value is: the document itself, a member the index has, or one it ignores.
  enum class Slot { Root, ReleaseId, Files, Entry, Size, Mtime, Hash, Ignored, Wrong };

  struct Level {
    Frame frame;
    std::vector<std::string> keys;  // of this object, to find a repeated one
    std::string key;                // the member whose value comes next
  };

  Slot slot() const {
    if (levels_.empty()) return done_ ? Slot::Wrong : Slot::Root;
    const Level& level = levels_.back();
    switch (level.frame) {
      case Frame::Root:
        if (level.key == "releaseId") return Slot::ReleaseId;
        if (level.key == "files") return Slot::Files;
        return Slot::Ignored;
      case Frame::Files: return Slot::Entry;
      case Frame::Entry:
        if (level.key == "size") return Slot::Size;
        if (level.key == "mtime") return Slot::Mtime;
        if (level.key == "hash") return Slot::Hash;
        return Slot::Ignored;
      case Frame::Ignored:
      case Frame::Array: return Slot::Ignored;
    }
    return Slot::Wrong;
  }

  bool open(Frame frame) {
    if (levels_.empty()) done_ = true;
    levels_.push_back(Level{frame, {}, {}});
    return true;
  }
  // Whether the next value belongs to a member that is ignored: there, any value is right.
  bool ignored() const { return slot() == Slot::Ignored; }
  bool number(std::uint64_t v) {
    switch (slot()) {
      case Slot::Size:
        size_ = true;
        entry_->second.size = v;
        return true;
      case Slot::Mtime:
        mtime_ = true;
        entry_->second.mtime = v;
        return true;
      case Slot::Ignored: return true;
      default: return false;
    }
  }

  VerifiedIndex& out_;
  std::vector<Level> levels_;
  bool done_ = false;  // the document's one top-level value has begun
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
  // As the strict reader: the lexer would take a NUL byte for the end of the input.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  VerifiedIndex index;
  IndexReader reader(index);
  try {
    if (!json::Value::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true,
                                false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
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
  // A check that found everything as the index says leaves it as it was: it is not written again.
  auto written = platform::write_atomically_if_changed(path, bytes);
  if (!written.ok()) return storage_error(IoError::from(written.error()));
  return {};
}

}  // namespace quillmor::install::files
