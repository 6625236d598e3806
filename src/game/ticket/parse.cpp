#include "game/ticket/parse.h"

#include <algorithm>

namespace quillmor::game::ticket {
namespace {

constexpr std::size_t kMaxCode = 64;

bool is_code_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_code(std::string_view code) {
  return !code.empty() && code.size() <= kMaxCode && std::all_of(code.begin(), code.end(), is_code_char);
}

}  // namespace

Error problem_error(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return Error::unexpected();
  auto object = json::ObjectReader::of(*document, "problem");
  if (!object) return Error::unexpected();
  auto code = object->string("code");
  if (!code || !is_code(*code)) return Error::unexpected();
  return Error(std::move(*code));
}

async::Task<Outcome<std::string>> read_body(http::Response& response) {
  const auto status = static_cast<std::uint16_t>(response.head.status);
  if (auto announced = response.head.content_length(); announced && *announced > kMaxAnswerBody) {
    co_return Failure{Error::unexpected(), status};
  }
  std::string body;
  while (true) {
    auto piece = co_await response.body.next();
    if (!piece) co_return Failure{to_error(piece.error()), std::nullopt};
    if (!*piece) break;
    if ((*piece)->size() > kMaxAnswerBody - body.size()) co_return Failure{Error::unexpected(), status};
    body += **piece;
  }
  co_return body;
}

}  // namespace quillmor::game::ticket
