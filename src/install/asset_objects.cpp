#include "install/asset_objects.h"

#include <utility>

#include "base/json/event_reader.h"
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

// Takes the records from the parser's events. It gives up at the first thing the strict reader
// or read_object would not take, and at a name that does not come after the one before it,
// leaving the message to the strict reader.
class SortedReader final : public json::EventReader {
 public:
  explicit SortedReader(std::vector<AssetObject>& out) : out_(out) {}

 private:
  // The places of values, and the kinds of the objects that hold them.
  enum : int { Root, Objects, Record, Hash, Size };

  int root() const override { return Root; }
  int place(int object, const std::string& key) const override {
    switch (object) {
      case Root: return key == "objects" ? Objects : kIgnored;
      case Objects: return Record;
      case Record: return key == "hash" ? Hash : key == "size" ? Size : kIgnored;
      default: return kWrong;
    }
  }
  bool text(int at, std::string& value) override {
    if (at != Hash) return false;
    has_hash_ = true;
    record_.hash = std::move(value);
    return true;
  }
  bool unsigned_integer(int at, std::uint64_t value) override {
    if (at != Size) return false;
    has_size_ = true;
    record_.size = value;
    return true;
  }
  int open(int at) override {
    if (at == Objects) has_objects_ = true;
    if (at == Record) {
      record_ = AssetObject{};
      has_hash_ = has_size_ = false;
    }
    return at == Root || at == Objects || at == Record ? at : kWrong;
  }
  bool close(int kind) override {
    if (kind == Record) {
      if (!has_hash_ || !has_size_) return false;
      out_.push_back(std::move(record_));
    }
    return kind != Root || has_objects_;
  }
  bool takes_keys(int kind) const override { return kind == Objects; }
  // Increasing names cannot repeat, and their order is the map's order.
  bool record_key(int, std::string& name) override {
    if (named_ && !(name > last_name_)) return false;
    named_ = true;
    last_name_ = std::move(name);
    return true;
  }

  std::vector<AssetObject>& out_;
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
  std::vector<AssetObject> read;
  read.reserve(bytes.size() / kSmallestRecord);
  SortedReader reader(read);
  if (!reader.read(bytes)) return std::nullopt;
  return read;
}

}  // namespace quillmor::install
