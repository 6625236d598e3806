#include "install/asset_index.h"

#include <string>
#include <unordered_set>

#include "base/error/codes.h"
#include "base/json/strict.h"
#include "base/log/log.h"
#include "release/validation.h"

namespace quillmor::install {

namespace {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

Error malformed(std::string_view message) {
  log::line(log::concat("asset index: ", message));
  return Error(error::codes::manifest_invalid);
}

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

}  // namespace

Result<std::vector<Target>> parse_asset_index(std::string_view bytes, std::string_view asset_base,
                                              const release::schema::UrlPolicy& policy) {
  auto document = json::parse(bytes);
  if (!document) return malformed(document.error().message);
  auto index = json::ObjectReader::of(*document, "struct AssetIndex");
  if (!index) return malformed(index.error().message);
  auto objects = index->member("objects");
  if (!objects) return malformed(objects.error().message);
  if (!(*objects)->is_object()) return malformed("struct AssetIndex.objects: expected an object");

  // The whole document is read before any object is judged, so that a record of the wrong
  // shape is reported before the hash of an earlier one. The objects are a map ordered by name
  // in byte order.
  std::vector<AssetObject> read;
  read.reserve((*objects)->size());
  for (const auto& [name, value] : (*objects)->items()) {
    auto object = read_object(value, name);
    if (!object) return malformed(object.error().message);
    read.push_back(std::move(object).value());
  }

  std::vector<Target> targets;
  targets.reserve(read.size());
  std::unordered_set<std::string> seen;
  seen.reserve(read.size());
  for (const AssetObject& object : read) {
    if (!release::schema::is_lower_hex(object.hash, 40)) return malformed(log::concat("hash ", object.hash));
    if (!seen.insert(object.hash).second) continue;

    const std::string shard = object.hash.substr(0, 2);
    auto url = policy.check(log::concat(asset_base, "/", shard, "/", object.hash));
    if (!url) return to_error(url.error());
    targets.push_back(Target{
        .hash_kind = files::HashKind::Sha1,
        .hash = object.hash,
        .path = log::concat("assets/objects/", shard, "/", object.hash),
        .url = std::move(url).value(),
        .size = object.size,
        .use_index = true,
    });
  }
  return targets;
}

}  // namespace quillmor::install
