#include "account/authorize_url.h"

#include <string>
#include <utility>
#include <vector>

namespace quillmor::account {

std::optional<url::Url> authorize_url(const config::Config& config, std::string_view redirect_uri,
                                      const account::Pkce& pkce) {
  auto url = config::join_path(config.site_url, "/launcher/authorize");
  if (!url) return std::nullopt;
  url->set_query(url::form_encode({
      {"response_type", "code"},
      {"client_id", "launcher"},
      {"redirect_uri", std::string(redirect_uri)},
      {"code_challenge", pkce.challenge},
      {"code_challenge_method", "S256"},
      {"state", pkce.state},
  }));
  return url;
}

}  // namespace quillmor::account
