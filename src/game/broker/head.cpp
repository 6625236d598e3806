#include "game/broker/head.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace quillmor::game::broker {
namespace {

namespace asio = async::asio;

constexpr std::string_view kEndOfHead = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = text.find(kLineEnd);
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + kLineEnd.size());
  }
  return lines;
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (text::equals_ignoring_case(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<Head> parse_head(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  std::vector<std::string_view> lines = split_lines(text);
  const std::string_view request_line = lines.front();
  const std::size_t space = request_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  Head head;
  head.method = std::string(request_line.substr(0, space));
  std::string_view after = request_line.substr(space + 1);
  head.path = std::string(after.substr(0, after.find(' ')));
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.emplace_back(std::string(text::trim(lines[i].substr(0, colon), text::is_http_optional_space)),
                              std::string(text::trim(lines[i].substr(colon + 1), text::is_http_optional_space)));
  }
  return head;
}

std::optional<std::size_t> body_length(const Head& head) {
  std::optional<std::string_view> value = head.header("content-length");
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (failure != std::errc() || end != digits.data() + digits.size() || length > kMaxBody) return std::nullopt;
  return static_cast<std::size_t>(length);
}

async::Task<std::optional<Head>> read_head(asio::ip::tcp::socket& connection) {
  std::string buffer;
  std::array<char, kReadPiece> piece{};
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    auto [failure, size] =
        co_await connection.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    if (failure || size == 0) co_return std::nullopt;
    // The end of the head may straddle the previous piece.
    const std::size_t search_from = buffer.size() >= kEndOfHead.size() - 1 ? buffer.size() - (kEndOfHead.size() - 1)
                                                                           : 0;
    buffer.append(piece.data(), size);
    if (buffer.size() > kMaxRequestBytes) co_return std::nullopt;
    head_end = buffer.find(kEndOfHead, search_from);
  }
  const std::size_t head_size = head_end + kEndOfHead.size();
  std::optional<Head> head = parse_head(std::string_view(buffer).substr(0, head_size));
  if (!head) co_return std::nullopt;
  std::optional<std::size_t> length = body_length(*head);
  const std::size_t already = buffer.size() - head_size;
  if (!length || *length < already) co_return std::nullopt;
  std::size_t missing = *length - already;
  while (missing > 0) {
    const std::size_t want = std::min(missing, piece.size());
    auto [failure, size] =
        co_await connection.async_read_some(asio::buffer(piece.data(), want), asio::as_tuple(asio::use_awaitable));
    if (failure || size == 0) co_return std::nullopt;
    missing -= size;
  }
  co_return head;
}

}  // namespace quillmor::game::broker
