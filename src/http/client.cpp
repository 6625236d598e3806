#include "http/client.h"

#include <charconv>
#include <chrono>
#include <optional>

#include "base/log/log.h"
#include "base/text/ascii.h"
#include "http/engine.h"
#include "http/redirect.h"
#include "http/transfer.h"

namespace quillmor::http {
namespace {

async::Task<Result<std::optional<std::string>, Failure>> end_of_body() { co_return std::optional<std::string>(); }
async::Task<Result<bool, Failure>> no_more_pieces() { co_return false; }

// The coroutines behind send and fetch hold the engine, not the client, so a client may go away
// while one of them waits (it then ends with a failure).
async::Task<Result<Response, Failure>> send_once(std::shared_ptr<Engine> engine, Request request,
                                                 long libcurl_redirects) {
  auto transfer = engine->prepare(std::move(request), libcurl_redirects);
  if (!transfer) co_return std::move(transfer).error();
  engine->start(*transfer);
  co_return co_await Transfer::receive_head(std::move(*transfer));
}

// A request whose redirects the client follows itself, one hop at a time, within the limits
// libcurl keeps for the others: at most so many redirects, and one time-out for them all. Every
// hop is the client's to follow, also a GET that libcurl could follow, so the count of the
// redirects followed so far is the one limit over the chain.
async::Task<Result<Response, Failure>> send_following(std::shared_ptr<Engine> engine, Request request) {
  const ClientOptions& options = engine->options();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (auto limit = request.timeout ? request.timeout : options.total_timeout) {
    deadline = std::chrono::steady_clock::now() + *limit;
  }
  for (long followed = 0;; ++followed) {
    Request hop = request;
    if (deadline) {
      const auto left = std::chrono::duration_cast<Milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left <= Milliseconds(0)) co_return Failure{FailureKind::Request, "the time for the request ran out"};
      hop.timeout = left;
    }
    auto sending = send_once(engine, std::move(hop), 0);
    auto response = co_await std::move(sending);
    if (!response) {
      // Only the first request is the caller's own; a later one is what a redirect made of it.
      if (followed > 0 && response.error().kind == FailureKind::Builder) response.error().kind = FailureKind::Redirect;
      co_return response;
    }
    auto next = next_hop(request, response->head, redirects_only_to_https(options));
    if (!next) co_return std::move(next).error();
    if (!*next) co_return response;
    if (followed == options.max_redirects) {
      co_return Failure{FailureKind::Redirect, log::concat("more than ", options.max_redirects, " redirects")};
    }
    request = std::move(**next);
  }
}

async::Task<Result<Response, Failure>> send_with(std::shared_ptr<Engine> engine, Request request) {
  const long limit = engine->options().max_redirects;
  if (limit > 0 && !followed_by_libcurl(request)) return send_following(std::move(engine), std::move(request));
  return send_once(std::move(engine), std::move(request), limit);
}

async::Task<Result<BufferedResponse, Failure>> fetch_with(std::shared_ptr<Engine> engine, Request request,
                                                          std::size_t body_limit) {
  auto response = co_await send_with(std::move(engine), std::move(request));
  if (!response) co_return std::move(response).error();
  auto body = co_await response->body.read_all(body_limit);
  if (!body) co_return std::move(body).error();
  co_return BufferedResponse{std::move(response->head), std::move(*body)};
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Head::content_length() const {
  auto text = header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

Body::Body(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

Body::Body(Body&& other) noexcept = default;

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    if (transfer_) transfer_->abandon();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

Body::~Body() {
  if (transfer_) transfer_->abandon();
}

async::Task<Result<std::optional<std::string>, Failure>> Body::next() {
  if (!transfer_) return end_of_body();
  return Transfer::next_piece(transfer_);
}

async::Task<Result<bool, Failure>> Body::next_into(std::string& piece) {
  if (!transfer_) return no_more_pieces();
  return Transfer::next_piece_into(transfer_, piece);
}

async::Task<Result<std::string, Failure>> Body::read_all(std::size_t limit) {
  std::string whole;
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return std::move(piece).error();
    if (!*piece) co_return whole;
    if ((*piece)->size() > limit - whole.size()) {
      co_return Failure{FailureKind::Body, log::concat("the body is larger than ", limit, " bytes")};
    }
    if (whole.empty()) {
      whole = std::move(**piece);
    } else {
      whole.append(**piece);
    }
  }
}

struct Client::Impl {
  std::shared_ptr<Engine> engine;
};

Result<std::shared_ptr<Client>, Failure> Client::create(async::Executor executor, ClientOptions options) {
  auto engine = Engine::create(std::move(executor), std::move(options));
  if (!engine) return std::move(engine).error();
  return std::shared_ptr<Client>(new Client(std::make_unique<Impl>(Impl{std::move(*engine)})));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() { impl_->engine->shut_down(); }

async::Task<Result<Response, Failure>> Client::send(Request request) {
  return send_with(impl_->engine, std::move(request));
}

async::Task<Result<BufferedResponse, Failure>> Client::fetch(Request request, std::size_t body_limit) {
  return fetch_with(impl_->engine, std::move(request), body_limit);
}

const ClientOptions& Client::options() const { return impl_->engine->options(); }

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_line(unsigned status) {
  std::string line = std::to_string(status);
  if (auto reason = reason_phrase(status); !reason.empty()) {
    line.push_back(' ');
    line.append(reason);
  }
  return line;
}

}  // namespace quillmor::http
