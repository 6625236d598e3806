#pragma once
// The one rule that turns a web-API answer into the expected record or an error code: 2xx is
// the record, 401 is "unauthorized", anything else carries the answer's problem code when it is
// a well-formed one and "unexpected" otherwise. Every failure keeps the answer's status.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "async/asio.h"
#include "base/error/codes.h"
#include "base/error/error.h"
#include "base/json/strict.h"
#include "game/ticket/failure.h"
#include "http/client.h"

namespace quillmor::game::ticket {

// Answers are small records; a body larger than this is refused as soon as it is seen, never
// read to its end.
inline constexpr std::size_t kMaxAnswerBody = std::size_t{1} << 20;

// The error of an answer outside 2xx and 401: its "code" when that is 1 to 64 bytes of ASCII
// digits, lower-case letters and "_", else "unexpected".
Error problem_error(std::string_view body);

// `T` reads itself with `static Result<T, json::ReadError> T::from_json(const json::Value&)`.
template <class T>
Outcome<T> parse(unsigned status, std::string_view body) {
  const auto kept = static_cast<std::uint16_t>(status);
  if (status >= 200 && status <= 299) {
    auto document = json::parse(body);
    if (!document) return Failure{Error::unexpected(), kept};
    auto record = T::from_json(*document);
    if (!record) return Failure{Error::unexpected(), kept};
    return std::move(*record);
  }
  if (status == 401) return Failure{Error(error::codes::kUnauthorized), kept};
  return Failure{problem_error(body), kept};
}

// The whole body (at most kMaxAnswerBody bytes). A body that cannot be read fails with the HTTP
// client's error and no status; one over the limit is "unexpected" with the answer's status.
async::Task<Outcome<std::string>> read_body(http::Response& response);

// Reads the whole answer, then `parse` with its status.
template <class T>
async::Task<Outcome<T>> read(http::Response response) {
  auto body = co_await read_body(response);
  if (!body) co_return std::move(body).error();
  co_return parse<T>(response.head.status, *body);
}

}  // namespace quillmor::game::ticket
