#include "base/config/config.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "build_settings.h"

namespace quillmor::config {
namespace {

std::optional<Environment> environment_named(std::string_view text) {
  for (Environment environment : {Environment::Prod, Environment::Staging, Environment::Local}) {
    if (name(environment) == text) return environment;
  }
  return std::nullopt;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool is_tenant(std::string_view text) {
  if (text.size() < 2 || text.size() > 32) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// origin + "/v1/" + tenant, nothing after it but slashes.
bool has_api_form(const url::Url& api_url) {
  std::string_view path = without_trailing_slashes(api_url.path());
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (parts.size() != 3 || !parts[0].empty() || parts[1] != "v1" || !is_tenant(parts[2])) return false;
  return !api_url.query() && !api_url.fragment();
}

}  // namespace

std::string_view name(Environment environment) {
  switch (environment) {
    case Environment::Prod: return "prod";
    case Environment::Staging: return "staging";
    case Environment::Local: return "local";
  }
  return "unknown";
}

Result<url::Url, std::string> resolve(std::string_view name, std::string_view value) {
  auto parsed = url::Url::parse(value);
  if (!parsed) return log::concat(name, ": invalid URL ", log::quote(value), ": ", parsed.error().message);
  return std::move(parsed).value();
}

Result<Config, std::string> from_settings(std::string_view environment, std::string_view cdn_url,
                                          std::string_view api_url, std::string_view site_url) {
  auto env = environment_named(environment);
  if (!env) return log::concat("QUILLMOR_ENVIRONMENT: unknown environment ", log::quote(environment));
  auto cdn = resolve("QUILLMOR_CDN_URL", cdn_url);
  if (!cdn) return std::move(cdn).error();
  auto api = resolve("QUILLMOR_API_URL", api_url);
  if (!api) return std::move(api).error();
  if (!has_api_form(*api)) return log::concat("QUILLMOR_API_URL: expected {origin}/v1/{tenant}, got ", api->href());
  auto site = resolve("QUILLMOR_SITE_URL", site_url);
  if (!site) return std::move(site).error();
  return Config{
      .api_url = std::move(*api), .site_url = std::move(*site), .cdn_url = std::move(*cdn), .environment = *env};
}

Config Config::load() {
  const build::Settings& settings = build::settings();
  auto config = from_settings(settings.environment, settings.cdn_url, settings.api_url, settings.site_url);
  if (!config) {
    log::line(config.error());
    std::exit(1);
  }
  return std::move(config).value();
}

std::optional<url::Url> join_path(const url::Url& base, std::string_view path) {
  if (path.empty() || !path.starts_with('/') || path.starts_with("//") || path.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text(without_trailing_slashes(base.href()));
  text += path;
  auto joined = url::Url::parse(text);
  if (!joined) return std::nullopt;
  if (!relative_to(base, *joined)) return std::nullopt;
  return std::move(joined).value();
}

std::optional<std::string> relative_to(const url::Url& base, const url::Url& url) {
  if (!url::same_origin(base, url)) return std::nullopt;
  std::string_view base_path = without_trailing_slashes(base.path());
  std::string_view path = url.path();
  if (!base_path.empty() && path.size() < base_path.size()) return std::nullopt;
  if (!path.starts_with(base_path)) return std::nullopt;
  std::string_view rest = path.substr(base_path.size());
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return std::string(rest);
}

}  // namespace quillmor::config
