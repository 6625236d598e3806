#include "platform/linux/shell/origin.h"

#include <glib.h>

namespace quillmor::platform::linux_os::shell {

std::string app_url(std::string_view page) {
  std::string url = std::string(app_scheme) + "://" + std::string(app_host);
  if (!page.starts_with('/')) url.push_back('/');
  return url.append(page);
}

bool is_app_origin(std::string_view uri) {
  const std::string text(uri);
  // Encoded: the web view keeps the host of this scheme as written, so must the comparison.
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool same = scheme && host && scheme == app_scheme && host == app_host && g_uri_get_port(parsed) == -1 &&
                    g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return same;
}

}  // namespace quillmor::platform::linux_os::shell
