#pragma once
// The records of the game vendor's asset index: "objects", a map from asset name to
// {"hash", "size"}, read in the order of the names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"

namespace quillmor::install {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;

  friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

// Every record in the byte order of the names, through the strict reader. Otherwise the message
// that says what is wrong: the document's first fault, or else the first record, in name order,
// that is not an object with a text "hash" and an unsigned integer "size".
Result<std::vector<AssetObject>, std::string> read_asset_objects(std::string_view bytes);

// The same records read straight from the parser's events, without building the document, for
// an index whose names come in increasing byte order, as the vendor writes them. None for a
// document with its names in any other order and for any document read_asset_objects would
// refuse: that one then says why.
std::optional<std::vector<AssetObject>> read_sorted_asset_objects(std::string_view bytes);

}  // namespace quillmor::install
