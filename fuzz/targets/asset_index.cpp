// The game's asset index, fetched from the vendor's host named by the manifest. The reader of
// sorted indexes must give exactly the records of the strict reader, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url/url.h"
#include "install/asset_index.h"
#include "install/asset_objects.h"
#include "release/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor;
  static const auto policy = *release::schema::UrlPolicy::create(*url::Url::parse("https://cdn.example"), false);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto sorted = install::read_sorted_asset_objects(bytes)) {
    auto strict = install::read_asset_objects(bytes);
    if (!strict || *strict != *sorted) std::abort();
  }
  (void)install::parse_asset_index(bytes, "https://resources.download.minecraft.net", policy);
  return 0;
}
