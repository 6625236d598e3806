/*
 * Builds a URL policy from a CDN URL, allowing only https, or http on loopback when local. It then
 * judges each download URL by its credentials, its origin against the CDN and the fixed vendor
 * host list. check adds a length limit and parsing in front of is_allowed. base_ caches the CDN
 * serialisation without trailing slashes.
 */
#include "release/url_policy.h"

#include <algorithm>
#include <utility>

#include "base/log/log.h"

namespace quillmor::release::schema {
namespace {

constexpr std::size_t kMaxUrlBytes = 2048;

// Strips every trailing slash, so "a/b//" becomes "a/b".
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// base_ reads cdn_url_ after the move, which works only because cdn_url_ is declared, and
// therefore initialised, before base_.
UrlPolicy::UrlPolicy(url::Url cdn_url)
    : cdn_url_(std::move(cdn_url)), base_(without_trailing_slashes(cdn_url_.href())) {}

Result<UrlPolicy, ManifestError> UrlPolicy::create(url::Url cdn_url, bool local) {
  const bool https = cdn_url.scheme() == "https" && !cdn_url.host().empty();
  const bool local_http = local && cdn_url.scheme() == "http" &&
                          (cdn_url.host() == "127.0.0.1" || cdn_url.host() == "localhost");
  if (!https && !local_http) return ManifestError::invalid(log::concat("CDN ", cdn_url.href(), " is not allowed"));
  return UrlPolicy(std::move(cdn_url));
}

bool UrlPolicy::is_allowed(const url::Url& url) const {
  // Credentials are refused even on the CDN's own origin.
  if (!url.username().empty() || !url.password().empty()) return false;
  if (url::same_origin(url, cdn_url_)) return true;
  // Vendor hosts are accepted only over https with no explicit port, by exact comparison with the
  // lowercase list.
  return url.scheme() == "https" && !url.port().has_value() &&
         std::find(kVendorHosts.begin(), kVendorHosts.end(), url.host()) != kVendorHosts.end();
}

Result<url::Url, ManifestError> UrlPolicy::check(std::string_view text) const {
  auto refused = [&] { return ManifestError::invalid(log::concat("URL is not allowed: ", text)); };
  // The length is checked on the raw text before any parsing.
  if (text.size() > kMaxUrlBytes) return refused();
  auto url = url::Url::parse(text);
  if (!url || !is_allowed(*url)) return refused();
  return std::move(url).value();
}

std::optional<url::Url> UrlPolicy::check_sibling(const url::Url& accepted, std::string_view segments) const {
  return accepted.with_last_segments(segments);
}

}  // namespace quillmor::release::schema
