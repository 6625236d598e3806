#include "http/transfer.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/log/log.h"
#include "base/text/ascii.h"
#include "http/engine.h"

namespace quillmor::http {
namespace {

constexpr std::size_t kRoundSize = 64 * 1024;

// A field's value without the optional white space before it, nor white space or a stray line
// break after it.
std::string_view field_value(std::string_view text) {
  return text::trim_back(text::trim_front(text, text::is_http_optional_space), text::is_http_whitespace);
}

// "HTTP/1.1 204 No Content", "HTTP/2 200": the three digits after the version.
std::optional<unsigned> status_of(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto digits = line.substr(space + 1, 3);
  unsigned status = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.size() != 3) return std::nullopt;
  return status;
}

// A wait of the reader ended, but the side that raced it may have won in the meantime; then
// nothing may be taken from the transfer, or it would be lost with the cancelled result.
[[noreturn]] void throw_cancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

// Abandons a transfer unless the reader took it over.
class AbandonUnlessReleased {
 public:
  explicit AbandonUnlessReleased(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  AbandonUnlessReleased(const AbandonUnlessReleased&) = delete;
  AbandonUnlessReleased& operator=(const AbandonUnlessReleased&) = delete;
  ~AbandonUnlessReleased() {
    if (transfer_) transfer_->abandon();
  }
  void release() { transfer_.reset(); }

 private:
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace

Transfer::Transfer(asio::strand<async::Executor> strand, std::weak_ptr<Engine> engine)
    : read_timer_(std::move(strand)), engine_(std::move(engine)) {}

Transfer::~Transfer() {
  // Only a handle that never joined the multi handle is left here; the engine cleans up the others.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_mime_free(form_);  // after the handle that used it
  curl_slist_free_all(header_list_);
}

async::Task<Result<Response, Failure>> Transfer::receive_head(std::shared_ptr<Transfer> transfer) {
  AbandonUnlessReleased guard(transfer);
  for (;;) {
    {
      std::lock_guard lock(transfer->mutex);
      if (transfer->head_ready_) {
        Response response{std::move(transfer->head_), Body(transfer)};
        guard.release();
        co_return response;
      }
      if (transfer->finished_) co_return transfer->failure_.value_or(Failure{FailureKind::Request, "no response"});
    }
    co_await async::async_park(
        transfer,
        [](Transfer& state) {
          if (state.head_ready_ || state.finished_) return true;
          state.wait_started_ = Clock::now();
          return false;
        },
        asio::use_awaitable);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw_cancelled();
    }
  }
}

async::Task<Result<std::optional<std::string>, Failure>> Transfer::next_piece(std::shared_ptr<Transfer> transfer) {
  std::string piece;
  auto got = co_await next_piece_into(std::move(transfer), piece);
  if (!got) co_return std::move(got).error();
  if (!*got) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(piece));
}

async::Task<Result<bool, Failure>> Transfer::next_piece_into(std::shared_ptr<Transfer> transfer, std::string& piece) {
  for (;;) {
    bool took = false;
    bool resume = false;
    {
      std::lock_guard lock(transfer->mutex);
      if (!transfer->buffer_.empty()) {
        took = true;
        // The reader's old buffer becomes the one the next pieces collect in.
        piece.clear();
        piece.swap(transfer->buffer_);
        resume = transfer->paused_ && !transfer->finished_;
        transfer->paused_ = false;
      } else if (transfer->finished_) {
        if (transfer->failure_) co_return *transfer->failure_;
        co_return false;
      }
    }
    if (took) {
      if (resume) {
        if (auto engine = transfer->engine_.lock()) engine->resume(transfer);
      }
      co_return true;
    }
    co_await async::async_park(
        transfer,
        [](Transfer& state) {
          if (!state.buffer_.empty() || state.finished_) return true;
          state.wait_started_ = Clock::now();
          return false;
        },
        asio::use_awaitable);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw_cancelled();
    }
  }
}

void Transfer::abandon() {
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(mutex);
    if (abandoned_) return;
    abandoned_ = true;
    std::string().swap(buffer_);
    if (finished_) return;
    engine = engine_.lock();
  }
  if (engine) engine->stop(self(), Failure{FailureKind::Body, "the response was dropped"});
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_delivered_) transfer.header_line(std::string_view(data, length));
  return length;
}

void Transfer::header_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  {
    // Headers arriving count as the server answering, so the read time-out starts again.
    std::lock_guard lock(mutex);
    if (has_parked()) wait_started_ = Clock::now();
  }
  // Only the first line of a head can start a new response (an interim one, or the next hop of a
  // redirect); a header line that merely looks like a status line is a header. Only the final
  // response's headers are kept.
  const bool first_line = expect_status_line_;
  expect_status_line_ = line.empty();
  if (first_line && line.substr(0, 5) == "HTTP/") {
    pending_head_ = Head{};
    pending_head_.status = status_of(line).value_or(0);
    return;
  }
  if (line.empty()) {
    if (pending_head_.status >= 100 && pending_head_.status < 200) return;  // interim
    if (is_followed_redirect()) {
      redirect_pending_ = true;
      return;
    }
    deliver_head();
    return;
  }
  if (text::is_http_optional_space(line.front()) && !pending_head_.headers.empty()) {
    // A folded continuation of the previous header.
    auto& value = pending_head_.headers.back().second;
    if (auto content = field_value(line); !content.empty()) {
      if (!value.empty()) value.push_back(' ');
      value.append(content);
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  pending_head_.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(field_value(line.substr(colon + 1))));
}

// libcurl follows a 3xx answer exactly when redirects are on and it carries a non-empty Location.
bool Transfer::is_followed_redirect() const {
  if (max_redirects_ <= 0 || pending_head_.status < 300 || pending_head_.status >= 400) return false;
  for (const auto& [name, value] : pending_head_.headers) {
    if (text::equals_ignoring_case(name, "Location") && !value.empty()) return true;
  }
  return false;
}

void Transfer::deliver_head() {
  head_delivered_ = true;
  redirect_pending_ = false;
  char* url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) pending_head_.url = url;
  std::lock_guard lock(mutex);
  head_ = std::move(pending_head_);
  head_ready_ = true;
  wake_all();
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_delivered_) transfer.deliver_head();
  std::lock_guard lock(transfer.mutex);
  if (transfer.abandoned_) return CURL_WRITEFUNC_ERROR;
  auto& buffer = transfer.buffer_;
  if (!buffer.empty() && buffer.size() + length > kBufferLimit) {
    transfer.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Room for a round of reading at once. (More would come from fresh pages of memory for every
  // piece, which costs more than the copy when a slow reader's buffer has to grow.)
  if (buffer.empty()) buffer.reserve(std::max(length, kRoundSize));
  buffer.append(data, length);
  // The engine tells the reader once it is done with this round of reading, so that several
  // pieces that arrive together reach the reader as one.
  transfer.fresh_data_ = true;
  return length;
}

FailureKind Transfer::failure_kind(CURLcode code) const {
  if (head_delivered_) return FailureKind::Body;
  if (code == CURLE_TOO_MANY_REDIRECTS) return FailureKind::Redirect;
  if (redirect_pending_ && (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)) {
    return FailureKind::Redirect;
  }
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_BAD_FUNCTION_ARGUMENT) {
    return FailureKind::Builder;
  }
  return FailureKind::Request;
}

void Transfer::complete(std::optional<Failure> failure) {
  active_ = false;
  read_timer_.cancel();
  if (!failure && !head_delivered_) {
    // A redirect libcurl chose not to follow after all, or an answer without a blank line.
    if (pending_head_.status != 0) {
      deliver_head();
    } else {
      failure = Failure{FailureKind::Request, "the server sent no response"};
    }
  }
  std::lock_guard lock(mutex);
  finished_ = true;
  failure_ = std::move(failure);
  wake_all();
}

}  // namespace quillmor::http
