#pragma once
// The game vendor's asset index: the asset objects the game needs, one install target per
// distinct hash.

#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/error/result.h"
#include "install/target.h"
#include "release/url_policy.h"

namespace quillmor::install {

// The asset-object targets of the index document, in the order of the asset names (bytes), each
// fetched from "{asset_base}/{first two hex digits}/{hash}". A document that is not an index or a
// hash that is not 40 lowercase hex digits is "manifest_invalid"; a URL the policy refuses fails
// as the manifest error does.
Result<std::vector<Target>> parse_asset_index(std::string_view bytes, std::string_view asset_base,
                                              const release::schema::UrlPolicy& policy);

}  // namespace quillmor::install
