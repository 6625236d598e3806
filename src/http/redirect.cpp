#include "http/redirect.h"

#include <curl/curl.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "base/text/ascii.h"

namespace quillmor::http {
namespace {

Failure redirect_failure(std::string message) { return Failure{FailureKind::Redirect, std::move(message)}; }

struct UrlHandle {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Url = std::unique_ptr<CURLU, UrlHandle>;

std::optional<std::string> part(const Url& url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Scheme, host and port (the scheme's own when none is written).
std::optional<std::string> origin_of(const Url& url) {
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return text::ascii_lowercase(*scheme + "://" + *host + ":" + *port);
}

// The method after a redirect with this status.
bool becomes_get(std::string_view method, unsigned status) {
  if (status == 303) return method != "GET" && method != "HEAD";
  return (status == 301 || status == 302) && method == "POST";
}

// Takes the user name, password and login options out of the URL; false when libcurl cannot.
bool drop_credentials(const Url& url) {
  return curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
         curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
         curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK;
}

void drop_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [names](const auto& header) {
    return std::any_of(names.begin(), names.end(),
                       [&header](std::string_view name) { return text::equals_ignoring_case(header.first, name); });
  });
}

// The request a redirect makes of `request`, built member by member from what goes on: a member
// that Request gains later reaches no next hop until it is named here (and the binding below
// does not compile until it is). A request that becomes GET carries no body in either form and
// no header that describes one; one that leaves its origin carries no credentials.
Request redirected(const Request& request, std::string to, bool to_get, bool leaves_origin) {
  const auto& [method, old_url, headers, body, form, timeout] = request;
  Request next;
  next.method = to_get ? std::string("GET") : method;
  next.url = std::move(to);
  next.headers = headers;
  if (to_get) drop_headers(next.headers, {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"});
  if (leaves_origin) drop_headers(next.headers, {"Authorization", "Cookie"});
  if (!to_get) {
    next.body = body;
    next.form = form;
  }
  next.timeout = timeout;
  return next;
}

}  // namespace

bool followed_by_libcurl(const Request& request) { return request.method == "GET" || request.method == "HEAD"; }

bool redirects_only_to_https(const ClientOptions& options) {
  return options.https_only || options.https_redirects_only;
}

Result<std::optional<Request>, Failure> next_hop(const Request& request, const Head& head, bool https_only) {
  if (head.status < 300 || head.status >= 400) return std::optional<Request>();
  const auto location = head.header("Location");
  if (!location || location->empty()) return std::optional<Request>();

  Url from(curl_url());
  Url to(curl_url());
  if (!from || !to) return redirect_failure("out of memory");
  const std::string location_text(*location);
  if (curl_url_set(from.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, location_text.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return redirect_failure(log::concat("cannot follow the redirect to ", log::quote(location_text)));
  }
  if (!drop_credentials(to)) return redirect_failure("out of memory");
  auto url = part(to, CURLUPART_URL);
  auto scheme = part(to, CURLUPART_SCHEME);
  if (!url || !scheme)
    return redirect_failure(log::concat("cannot follow the redirect to ", log::quote(location_text)));
  if (*scheme != "https" && (https_only || *scheme != "http")) {
    return redirect_failure(log::concat("a redirect to a scheme that is not allowed: ", *url));
  }

  const auto origin = origin_of(from);
  const bool leaves_origin = !origin || origin != origin_of(to);
  return std::optional<Request>(
      redirected(request, std::move(*url), becomes_get(request.method, head.status), leaves_origin));
}

}  // namespace quillmor::http
