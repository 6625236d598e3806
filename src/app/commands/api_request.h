#pragma once
// The page's only way to the web API: a request record from the page, confined to the API's own
// paths (never the token endpoints or internal paths), with three of the page's headers passed
// on and the session's bearer token added (except for the public launcher status). HTTP error
// statuses are answers, not failures: the page reads them from the response record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "async/asio.h"
#include "base/config/config.h"
#include "base/error/error.h"
#include "base/error/result.h"
#include "base/json/strict.h"
#include "base/url/url.h"
#include "http/client.h"

namespace quillmor::app::commands {

// The command's "request" argument.
struct ApiRequest {
  std::string method;  // used as given: case matters
  std::string path;    // an absolute path below the API URL, optionally with a query
  http::Headers headers;
  std::optional<std::string> body;

  // An object with "method", "path", "headers" (a list of [name, value] pairs) and optionally
  // "body" (a string or null); unknown keys are ignored. A list of exactly these four values in
  // this order is accepted as well.
  static Result<ApiRequest, json::ReadError> from_json(const json::Value& value);
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const ApiRequest&, const ApiRequest&) = default;
};

// The command's result.
struct ApiResponse {
  std::uint16_t status = 0;
  http::Headers headers;  // names in lower case; only values of visible ASCII and tabs
  std::string body;       // the whole body as text

  static Result<ApiResponse, json::ReadError> from_json(const json::Value& value);
  // {"status", "headers", "body"} in this order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

struct ProxiedUrl {
  url::Url url;
  bool is_public = false;  // sent without a token
};

// The URL of the page's `path` under the API URL, or none when the path leaves the API, holds a
// percent sign below it (so no escape can hide a segment from the checks), or reaches the token
// endpoints ("/oauth/...") or internal paths ("/internal/..."). Public exactly for the launcher
// status ("/launcher/status", with any query).
std::optional<ProxiedUrl> proxied_url(const config::Config& config, std::string_view path);

// Whether `method` is an HTTP method (any token, also unusual ones, as given).
bool is_http_method(std::string_view method);

// The request to send: the method and URL; of the page's headers only Accept, Content-Type and
// X-Requested-With (names compared without regard to case, repeats kept, in order); the bearer
// token when there is one; the body's bytes as they are, with no Content-Type of its own.
http::Request build_request(std::string_view method, const url::Url& url, const ApiRequest& request,
                            const std::optional<std::string>& token);

// The answer as the page receives it: the status, the headers whose values are plain text
// (grouped by name in the order the names first appear), and the whole body decoded by the
// Content-Type's charset. A failure while reading the body is "network_error".
async::Task<Result<ApiResponse>> into_api_response(http::Response response);

// The command body. "forbidden_path" for a path `proxied_url` refuses, "unexpected" for a method
// that is no HTTP method; a request that does not complete, and a failed bearer lookup, end it
// with their Error. Any HTTP status is an answer.
async::Task<Result<ApiResponse>> api_request(account::Session& session, ApiRequest request);

}  // namespace quillmor::app::commands
