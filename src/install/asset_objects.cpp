#include "install/asset_objects.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/json/strict.h"

namespace quillmor::install {

namespace {

// Names the records as the index's layout calls them, so a message says which one was wrong.
Result<AssetObject, json::ReadError> read_object(const json::Value& value, const std::string& name) {
  auto object = json::ObjectReader::of(value, "struct AssetObject " + name);
  if (!object) return std::move(object).error();
  auto hash = object->string("hash");
  if (!hash) return std::move(hash).error();
  auto size = object->u64("size");
  if (!size) return std::move(size).error();
  return AssetObject{std::move(*hash), *size};
}

using Sax = nlohmann::json_sax<json::Value>;

// Takes the records from the parser's events. It accepts only what the strict reader and
// read_object accept, and gives up at the first thing that is not so (a repeated key anywhere,
// also inside members it ignores; a record of the wrong shape; a name not after the one before
// it), leaving the message to the strict reader.
class SortedReader final : public Sax {
 public:
  explicit SortedReader(std::vector<AssetObject>& out) : out_(out) {}

  bool null() override { return ignored(); }
  bool boolean(bool) override { return ignored(); }
  // Only "-0" is a signed integer that is not negative.
  bool number_integer(number_integer_t v) override { return v == 0 ? number(0) : ignored(); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t, const string_t&) override { return ignored(); }
  bool string(string_t& v) override {
    switch (slot()) {
      case Slot::Hash:
        has_hash_ = true;
        record_.hash = std::move(v);
        return true;
      case Slot::Ignored: return true;
      default: return false;
    }
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    switch (slot()) {
      case Slot::Root: return open(Frame::Root);
      case Slot::Objects:
        has_objects_ = true;
        return open(Frame::Objects);
      case Slot::Record:
        record_ = AssetObject{};
        has_hash_ = has_size_ = false;
        return open(Frame::Record);
      case Slot::Ignored: return open(Frame::Ignored);
      default: return false;
    }
  }
  bool key(string_t& k) override {
    Level& level = levels_.back();
    if (level.frame == Frame::Objects) {
      // Increasing names cannot repeat, and their order is the map's order.
      if (named_ && !(k > last_name_)) return false;
      named_ = true;
      last_name_ = std::move(k);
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
    if (frame == Frame::Record) {
      if (!has_hash_ || !has_size_) return false;
      out_.push_back(std::move(record_));
    }
    if (frame == Frame::Root) return has_objects_;
    return true;
  }
  bool start_array(std::size_t) override { return ignored() && open(Frame::Array); }
  bool end_array() override {
    levels_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Frame { Root, Objects, Record, Ignored, Array };
  // What the next value is: the document itself, a member the index has, or one it ignores.
  enum class Slot { Root, Objects, Record, Hash, Size, Ignored, Wrong };

  struct Level {
    Frame frame;
    std::vector<std::string> keys;  // of this object, to find a repeated one
    std::string key;                // the member whose value comes next
  };

  Slot slot() const {
    if (levels_.empty()) return done_ ? Slot::Wrong : Slot::Root;
    const Level& level = levels_.back();
    switch (level.frame) {
      case Frame::Root: return level.key == "objects" ? Slot::Objects : Slot::Ignored;
      case Frame::Objects: return Slot::Record;
      case Frame::Record:
        if (level.key == "hash") return Slot::Hash;
        if (level.key == "size") return Slot::Size;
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
        has_size_ = true;
        record_.size = v;
        return true;
      case Slot::Ignored: return true;
      default: return false;
    }
  }

  std::vector<AssetObject>& out_;
  std::vector<Level> levels_;
  bool done_ = false;  // the document's one top-level value has begun
  bool has_objects_ = false;
  bool named_ = false;  // a record name has been read
  std::string last_name_;
  AssetObject record_;
  bool has_hash_ = false;
  bool has_size_ = false;
};

// The smallest record, "":{"hash":"","size":0}, to reserve room for every record a document of
// that size can hold. Pages of the reserve that no record reaches are never touched.
constexpr std::size_t kSmallestRecord = 24;

}  // namespace

Result<std::vector<AssetObject>, std::string> read_asset_objects(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document) return std::move(document).error().message;
  auto index = json::ObjectReader::of(*document, "struct AssetIndex");
  if (!index) return std::move(index).error().message;
  auto objects = index->member("objects");
  if (!objects) return std::move(objects).error().message;
  if (!(*objects)->is_object()) return std::string("struct AssetIndex.objects: expected an object");

  std::vector<AssetObject> read;
  read.reserve((*objects)->size());
  for (const auto& [name, value] : (*objects)->items()) {
    auto object = read_object(value, name);
    if (!object) return std::move(object).error().message;
    read.push_back(std::move(object).value());
  }
  return read;
}

std::optional<std::vector<AssetObject>> read_sorted_asset_objects(std::string_view bytes) {
  // As the strict reader: the lexer would take a NUL byte for the end of the input.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<AssetObject> read;
  read.reserve(bytes.size() / kSmallestRecord);
  SortedReader reader(read);
  try {
    if (!json::Value::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true,
                                false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return read;
}

}  // namespace quillmor::install
