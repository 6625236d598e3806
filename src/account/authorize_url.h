#pragma once
// The web site's sign-in page for one browser sign-in: it carries the PKCE challenge (never the
// verifier), the state the redirect must bring back, and where the browser is sent afterwards.

#include <optional>
#include <string_view>

#include "account/pkce.h"
#include "base/config/config.h"
#include "base/url/url.h"

namespace quillmor::account {

// "/launcher/authorize" on the site URL with the authorization request's query; none when the
// path cannot be joined onto the site URL.
std::optional<url::Url> authorize_url(const config::Config& config, std::string_view redirect_uri,
                                      const account::Pkce& pkce);

}  // namespace quillmor::account
