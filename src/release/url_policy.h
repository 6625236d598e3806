#pragma once
// Which download URLs the launcher accepts: the CDN's own origin, or plain https on one of the
// game vendor's public download hosts. Never a URL with credentials, never an overlong one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "base/url/url.h"
#include "release/manifest_error.h"

namespace quillmor::release::schema {

// The vendor's public download service: asset objects, libraries, version metadata, version
// data. Exact, lowercase host names.
inline constexpr std::array<std::string_view, 4> kVendorHosts{
    "resources.download.minecraft.net",
    "libraries.minecraft.net",
    "piston-meta.mojang.com",
    "piston-data.mojang.com",
};

class UrlPolicy {
 public:
  // An https CDN URL with a host; with `local` also http on 127.0.0.1 or localhost. Otherwise
  // Invalid "CDN {} is not allowed".
  static Result<UrlPolicy, ManifestError> create(url::Url cdn_url, bool local);

  bool is_allowed(const url::Url& url) const;
  // The parsed URL, or Invalid "URL is not allowed: {}" with the text as given.
  Result<url::Url, ManifestError> check(std::string_view text) const;
  // What check gives for the text of `accepted`, a URL check gave, with its last path segments
  // replaced by `segments`, without parsing it again: the policy looks only at the origin, the
  // credentials and the length, which such a replacement keeps. None where
  // url::Url::with_last_segments gives none; the text must then go through check.
  std::optional<url::Url> check_sibling(const url::Url& accepted, std::string_view segments) const;

  const url::Url& cdn_url() const { return cdn_url_; }
  // The CDN URL's serialisation without trailing "/": what every CDN address is built on.
  const std::string& base() const { return base_; }

 private:
  explicit UrlPolicy(url::Url cdn_url);

  url::Url cdn_url_;
  std::string base_;
};

}  // namespace quillmor::release::schema
