#include "install/asset_index.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error/codes.h"
#include "base/log/log.h"
#include "install/asset_objects.h"
#include "release/validation.h"

namespace quillmor::install {

namespace {

Error malformed(std::string_view message) {
  log::line(log::concat("asset index: ", message));
  return Error(error::codes::kManifestInvalid);
}

}  // namespace

Result<std::vector<Target>> parse_asset_index(std::string_view bytes, std::string_view asset_base,
                                              const release::schema::UrlPolicy& policy) {
  // The vendor writes its indexes sorted by name; any other is read through the whole document.
  // The whole document is read before any object is judged, so that a record of the wrong
  // shape is reported before the hash of an earlier one.
  std::optional<std::vector<AssetObject>> sorted = read_sorted_asset_objects(bytes);
  if (!sorted) {
    auto read = read_asset_objects(bytes);
    if (!read) return malformed(read.error());
    sorted = std::move(read).value();
  }
  std::vector<AssetObject>& read = *sorted;

  std::vector<Target> targets;
  targets.reserve(read.size());
  // Views of the targets' own hashes, which stay in place: the targets never outgrow the reserve.
  std::unordered_set<std::string_view> seen;
  seen.reserve(read.size());
  // Every object's URL differs from the first one's only in its last two segments, so the first
  // is parsed and checked and the others are made from it.
  std::optional<url::Url> first_url;
  for (AssetObject& object : read) {
    if (!release::schema::is_lower_hex(object.hash, 40)) return malformed(log::concat("hash ", object.hash));
    if (seen.contains(object.hash)) continue;

    const std::string shard_and_hash = log::concat(object.hash.substr(0, 2), "/", object.hash);
    std::optional<url::Url> url = first_url ? policy.check_sibling(*first_url, shard_and_hash) : std::nullopt;
    if (!url) {
      auto checked = policy.check(log::concat(asset_base, "/", shard_and_hash));
      if (!checked) return to_error(checked.error());
      url = std::move(checked).value();
      if (!first_url) first_url = url;
    }
    targets.push_back(Target{
        .hash_kind = files::HashKind::Sha1,
        .hash = std::move(object.hash),
        .path = log::concat("assets/objects/", shard_and_hash),
        .url = std::move(url),
        .size = object.size,
        .use_index = true,
    });
    seen.insert(targets.back().hash);
  }
  return targets;
}

}  // namespace quillmor::install
