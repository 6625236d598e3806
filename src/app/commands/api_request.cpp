#include "app/commands/api_request.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/bearer.h"
#include "base/error/codes.h"
#include "base/text/ascii.h"
#include "http/charset.h"
#include "http/token.h"

namespace quillmor::app::commands {
namespace {

using text::ascii_lowercase;

// The only headers of the page that reach the web API; everything else (Authorization, Cookie,
// Host, ...) is the launcher's business.
constexpr std::array<std::string_view, 3> kPassedHeaders = {"accept", "content-type", "x-requested-with"};

constexpr std::string_view kPublicPath = "/launcher/status";

// Visible ASCII and tabs: what the page can take as header text, and what a charset is read from.
bool is_plain_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_passed_header(std::string_view name) {
  std::string lower = ascii_lowercase(name);
  return std::find(kPassedHeaders.begin(), kPassedHeaders.end(), lower) != kPassedHeaders.end();
}

json::ReadError at(std::string_view what, const json::ReadError& inner) {
  return json::ReadError{std::string(what) + ": " + inner.message};
}

Result<std::string, json::ReadError> string_at(const json::Value& value, std::string_view what) {
  auto text = json::to_string(value);
  if (!text) return at(what, text.error());
  return std::move(*text);
}

Result<http::Headers, json::ReadError> headers_from(const json::Value& value, std::string_view what) {
  if (!value.is_array()) return json::ReadError{std::string(what) + ": expected a list of [name, value] pairs"};
  http::Headers headers;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json::Value& pair = value[i];
    const std::string where = std::string(what) + "[" + std::to_string(i) + "]";
    if (!pair.is_array() || pair.size() != 2) return json::ReadError{where + ": expected a [name, value] pair"};
    auto name = string_at(pair[0], where + "[0]");
    if (!name) return std::move(name).error();
    auto text = string_at(pair[1], where + "[1]");
    if (!text) return std::move(text).error();
    headers.emplace_back(std::move(*name), std::move(*text));
  }
  return headers;
}

nlohmann::ordered_json headers_json(const http::Headers& headers) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& [name, value] : headers) list.push_back(nlohmann::ordered_json::array({name, value}));
  return list;
}

Result<std::optional<std::string>, json::ReadError> body_from(const json::Value* value, std::string_view what) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = string_at(*value, what);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

Result<ApiRequest, json::ReadError> request_from_list(const json::Value& value) {
  if (value.size() != 4) return json::ReadError{"request: expected 4 values, found " + std::to_string(value.size())};
  auto method = string_at(value[0], "request[0]");
  if (!method) return std::move(method).error();
  auto path = string_at(value[1], "request[1]");
  if (!path) return std::move(path).error();
  auto headers = headers_from(value[2], "request[2]");
  if (!headers) return std::move(headers).error();
  auto body = body_from(&value[3], "request[3]");
  if (!body) return std::move(body).error();
  return ApiRequest{std::move(*method), std::move(*path), std::move(*headers), std::move(*body)};
}

Result<ApiRequest, json::ReadError> request_from_object(const json::Value& value) {
  auto reader = json::ObjectReader::of(value, "request");
  if (!reader) return std::move(reader).error();
  auto method = reader->string("method");
  if (!method) return std::move(method).error();
  auto path = reader->string("path");
  if (!path) return std::move(path).error();
  auto headers_member = reader->member("headers");
  if (!headers_member) return std::move(headers_member).error();
  auto headers = headers_from(**headers_member, "request.headers");
  if (!headers) return std::move(headers).error();
  auto body = body_from(reader->find("body"), "request.body");
  if (!body) return std::move(body).error();
  return ApiRequest{std::move(*method), std::move(*path), std::move(*headers), std::move(*body)};
}

// The answer's headers as a map of names would list them: each name (in lower case) where it
// first appears, with all its values together in the order received. A name that is not a token
// cannot be a header name and is left out with its values.
http::Headers response_headers(const http::Headers& received) {
  std::vector<std::pair<std::string, std::vector<std::string_view>>> by_name;
  for (const auto& [name, value] : received) {
    if (!http::is_token(name)) continue;
    std::string lower = ascii_lowercase(name);
    auto entry = std::find_if(by_name.begin(), by_name.end(), [&](const auto& e) { return e.first == lower; });
    if (entry == by_name.end()) entry = by_name.insert(by_name.end(), {std::move(lower), {}});
    entry->second.push_back(value);
  }
  http::Headers headers;
  for (const auto& [name, values] : by_name) {
    for (std::string_view value : values) {
      if (is_plain_text(value)) headers.emplace_back(name, std::string(value));
    }
  }
  return headers;
}

// The label the body is decoded by: the Content-Type's charset when the header is plain text and
// a media type with one, else "utf-8".
std::string charset_label(const http::Head& head) {
  auto content_type = head.header("Content-Type");
  if (!content_type || !is_plain_text(*content_type)) return "utf-8";
  return http::charset_parameter(*content_type).value_or("utf-8");
}

}  // namespace

Result<ApiRequest, json::ReadError> ApiRequest::from_json(const json::Value& value) {
  if (value.is_array()) return request_from_list(value);
  return request_from_object(value);
}

nlohmann::ordered_json ApiRequest::to_json() const {
  nlohmann::ordered_json out;
  out["method"] = method;
  out["path"] = path;
  out["headers"] = headers_json(headers);
  out["body"] = body ? nlohmann::ordered_json(*body) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<ApiResponse, json::ReadError> ApiResponse::from_json(const json::Value& value) {
  auto reader = json::ObjectReader::of(value, "response");
  if (!reader) return std::move(reader).error();
  auto status = reader->u32("status");
  if (!status) return std::move(status).error();
  if (*status > 0xFFFF) return reader->error_at("status", json::ReadError{"unsigned 16-bit integer out of range"});
  auto headers_member = reader->member("headers");
  if (!headers_member) return std::move(headers_member).error();
  auto headers = headers_from(**headers_member, "response.headers");
  if (!headers) return std::move(headers).error();
  auto body = reader->string("body");
  if (!body) return std::move(body).error();
  return ApiResponse{static_cast<std::uint16_t>(*status), std::move(*headers), std::move(*body)};
}

nlohmann::ordered_json ApiResponse::to_json() const {
  nlohmann::ordered_json out;
  out["status"] = status;
  out["headers"] = headers_json(headers);
  out["body"] = body;
  return out;
}

std::optional<ProxiedUrl> proxied_url(const config::Config& config, std::string_view path) {
  auto url = config::join_path(config.api_url, path);
  if (!url) return std::nullopt;
  auto rest = config::relative_to(config.api_url, *url);
  if (!rest) return std::nullopt;
  // Parsing has resolved dot segments and escaped what it escapes; any escape left could still
  // spell a slash or a dot that a server decodes after the prefix checks below.
  if (rest->find('%') != std::string::npos) return std::nullopt;
  // An empty segment ("/.//oauth/token" leaves "//oauth/token") would carry a forbidden path
  // past the prefix checks to a server that merges slashes.
  if (rest->find("//") != std::string::npos) return std::nullopt;
  if (rest->starts_with("/oauth/") || rest->starts_with("/internal/")) return std::nullopt;
  const bool is_public = *rest == kPublicPath;
  return ProxiedUrl{std::move(*url), is_public};
}

bool is_http_method(std::string_view method) { return http::is_token(method); }

http::Request build_request(std::string_view method, const url::Url& url, const ApiRequest& request,
                            const std::optional<std::string>& token) {
  http::Request out;
  out.method = std::string(method);
  out.url = url.href();
  for (const auto& [name, value] : request.headers) {
    if (is_passed_header(name)) out.headers.emplace_back(name, value);
  }
  account::add_bearer(out, token);
  // A HEAD request carries no body; the page's is dropped rather than failing the call.
  if (method != "HEAD") out.body = request.body;
  return out;
}

async::Task<Result<ApiResponse>> into_api_response(http::Response response) {
  ApiResponse out;
  out.status = static_cast<std::uint16_t>(response.head.status);
  out.headers = response_headers(response.head.headers);
  auto bytes = co_await response.body.read_all();
  if (!bytes) co_return to_error(bytes.error());
  auto text = http::decode(*bytes, charset_label(response.head));
  if (!text) co_return std::move(text).error();
  out.body = std::move(*text);
  co_return out;
}

async::Task<Result<ApiResponse>> api_request(account::Session& session, ApiRequest request) {
  auto target = proxied_url(session.config, request.path);
  if (!target) co_return Error(error::codes::kForbiddenPath);
  if (!is_http_method(request.method)) co_return Error::unexpected();

  if (target->is_public) {
    // The launcher status is public: no bearer lookup, no token, no second try after a 401.
    auto response = co_await session.client->send(build_request(request.method, target->url, request, std::nullopt));
    if (!response) co_return to_error(response.error());
    co_return co_await into_api_response(std::move(*response));
  }

  account::RequestBuilder build = [method = request.method, url = target->url,
                                   request](const std::optional<std::string>& token) {
    return build_request(method, url, request, token);
  };
  auto response = co_await account::send_authorized(session, std::move(build));
  if (!response) co_return std::move(response).error();
  co_return co_await into_api_response(std::move(*response));
}

}  // namespace quillmor::app::commands
