#include "account/redirect/request.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/text/utf8.h"
#include "base/url/url.h"

namespace quillmor::account::redirect {
namespace {

namespace asio = async::asio;

constexpr std::size_t kPieceSize = 1024;
constexpr std::size_t kHeadLimit = 8192;
constexpr std::string_view kEndOfHead = "\r\n\r\n";

// The target of the request line at the start of `head`, when the method is exactly GET.
std::optional<std::string> get_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.substr(0, space) != "GET") return std::nullopt;
  std::string_view rest = line.substr(space + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

bool is_error_code(std::string_view value) {
  return !value.empty() && value.size() <= 64 &&
         std::all_of(value.begin(), value.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The value of the first parameter called `name`; later repeats do not count.
std::optional<std::string_view> first(const std::vector<std::pair<std::string, std::string>>& parameters,
                                      std::string_view name) {
  auto it = std::find_if(parameters.begin(), parameters.end(), [&](const auto& pair) { return pair.first == name; });
  if (it == parameters.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

async::Task<std::optional<std::string>> read_target(asio::ip::tcp::socket& connection) {
  std::string head;
  std::array<char, kPieceSize> piece{};
  for (;;) {
    auto [failure, size] =
        co_await connection.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    if (failure || size == 0) co_return std::nullopt;
    if (head.size() + size > kHeadLimit) co_return std::nullopt;
    // The end of the head may straddle the previous piece.
    std::size_t search_from = head.size() >= kEndOfHead.size() ? head.size() - (kEndOfHead.size() - 1) : 0;
    head.append(piece.data(), size);
    if (head.size() >= kEndOfHead.size() && head.find(kEndOfHead, search_from) != std::string::npos) break;
  }
  if (!text::is_utf8(head)) co_return std::nullopt;
  co_return get_target(head);
}

Route route(std::string_view target, std::string_view state) {
  std::string text = "http://127.0.0.1";
  text += target;
  auto url = url::Url::parse(text);
  if (!url) return {CallbackPage::InvalidLink, {}};
  if (url->path() != "/callback") return {CallbackPage::NotFound, {}};

  const auto parameters = url::form_decode(url->query().value_or(""));
  auto given_state = first(parameters, "state");
  if (!given_state || *given_state != state) return {CallbackPage::InvalidLink, {}};

  if (auto error = first(parameters, "error")) {
    CallbackPage page = *error == "access_denied" ? CallbackPage::Cancelled : CallbackPage::Failed;
    return {page, Error(is_error_code(*error) ? std::string(*error) : "invalid_request")};
  }
  auto code = first(parameters, "code");
  if (!code || code->empty()) return {CallbackPage::InvalidLink, {}};
  return {CallbackPage::SignedIn, std::string(*code)};
}

}  // namespace quillmor::account::redirect
