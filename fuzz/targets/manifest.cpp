// Release manifests: the versioned reading, then every validation check, for both platforms the
// CDN publishes for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url/url.h"
#include "release/schema.h"
#include "release/url_policy.h"
#include "release/versioned.h"

// A manifest that parses is validated for linux x86_64 and then for macos aarch64. classpath_for
// runs only for a platform whose validation succeeds. A manifest that fails to parse ends the
// input at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmor;
  using namespace quillmor::release;
  static const auto policy = *schema::UrlPolicy::create(*url::Url::parse("https://cdn.example"), false);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_versioned<schema::ReleaseManifest>(bytes, "manifest");
  if (!manifest) return 0;
  for (schema::Platform platform : {schema::Platform{"linux", "x86_64"}, schema::Platform{"macos", "aarch64"}}) {
    if (manifest->validate(policy, platform)) (void)schema::classpath_for(*manifest, platform);
  }
  return 0;
}
