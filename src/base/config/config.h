#pragma once
// The three endpoints and the environment, fixed when the launcher was built, and the two URL
// functions that form every web-API and site URL so that a path can never leave its endpoint.

#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "base/url/url.h"

namespace quillmor::config {

enum class Environment { Prod, Staging, Local };

// "prod", "staging", "local": the names the channel pointer's environment field uses.
std::string_view name(Environment environment);

struct Config {
  url::Url api_url;   // origin + "/v1/" + tenant
  url::Url site_url;  // the product web site
  url::Url cdn_url;   // the CDN origin
  Environment environment;

  // Builds the record from the compiled-in settings. On a bad setting it writes the message as
  // one diagnostic line and ends the process with status 1.
  static Config load();
};

// The same from given setting texts: the message that stops start-up instead of stopping.
Result<Config, std::string> from_settings(std::string_view environment, std::string_view cdn_url,
                                          std::string_view api_url, std::string_view site_url);

// Parses a setting's value; the error is the complete stop message
// "{name}: invalid URL {quoted value}: {parser error}" (quoted as log::quote does).
Result<url::Url, std::string> resolve(std::string_view name, std::string_view value);

// The URL of the absolute path `path` under `base`, or none.
std::optional<url::Url> join_path(const url::Url& base, std::string_view path);

// The part of `url`'s path that lies strictly below `base`'s path, or none.
std::optional<std::string> relative_to(const url::Url& base, const url::Url& url);

}  // namespace quillmor::config
