#include "bridge/origin.h"

namespace quillmor::bridge {

std::string app_url(std::string_view page) {
  std::string url = std::string(kAppScheme) + "://" + std::string(kAppHost);
  if (!page.starts_with('/')) url.push_back('/');
  return url.append(page);
}

bool is_app_origin(std::string_view uri) {
  // Compared as written: the web view keeps the host of this scheme byte for byte (no case
  // folding, no percent-decoding), so "local%68ost" is another origin and must not pass.
  const std::string origin = app_url("");
  const std::string_view own(origin.data(), origin.size() - 1);  // without the path's "/"
  if (!uri.starts_with(own)) return false;
  const std::string_view rest = uri.substr(own.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace quillmor::bridge
