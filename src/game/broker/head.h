#pragma once
// Reading the one request a game sends on a broker connection: a small, strict HTTP/1.1 head
// reader. Anything malformed or oversized yields nothing, and the connection is closed unanswered.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/asio.h"

namespace quillmor::game::broker {

inline constexpr std::size_t kReadPiece = 1024;
inline constexpr std::size_t kMaxRequestBytes = 8192;  // the head and the body bytes read with it
inline constexpr std::size_t kMaxBody = 1024;

struct Head {
  std::string method;
  std::string path;  // the request target exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field of that name, ASCII case ignored.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Parses a head ending in CR LF CR LF: the request line's first two space-separated pieces
// (further pieces, the version, are ignored), then "name: value" lines (a line without ":" is
// skipped). None for a head that is not UTF-8 or whose request line has no space.
std::optional<Head> parse_head(std::string_view text);

// The body length the head announces: the first Content-Length (an optional "+" and decimal
// digits), 0 without one; none when it is not a number or over kMaxBody.
std::optional<std::size_t> body_length(const Head& head);

// Reads one head in pieces of at most kReadPiece bytes (more than kMaxRequestBytes in all
// yields nothing), then reads and discards exactly its body. Never throws; cancellable.
async::Task<std::optional<Head>> read_head(async::asio::ip::tcp::socket& connection);

}  // namespace quillmor::game::broker
