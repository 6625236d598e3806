// The game's asset index, fetched from the vendor's host named by the manifest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url/url.h"
#include "install/asset_index.h"
#include "release/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor;
  static const auto policy = *release::schema::UrlPolicy::create(*url::Url::parse("https://cdn.example"), false);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)install::parse_asset_index(bytes, "https://resources.download.minecraft.net", policy);
  return 0;
}
