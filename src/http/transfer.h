#pragma once
// One request in flight: the state that the client's strand (where libcurl runs) and the reader
// of the response (send, Body::next) share. The reader side locks `mutex`; the fields marked
// "strand only" are touched by the engine's strand alone and need no lock.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "async/asio.h"
#include "async/parking.h"
#include "base/error/result.h"
#include "http/client.h"
#include "http/failure.h"

namespace quillmor::http {

namespace asio = async::asio;

class Engine;

class Transfer : public async::Parking {
 public:
  using Clock = std::chrono::steady_clock;

  // At most this many body bytes wait for the reader; beyond it the transfer is paused, so a
  // slow reader holds the server back instead of filling memory.
  static constexpr std::size_t kBufferLimit = 256 * 1024;

  Transfer(asio::strand<async::Executor> strand, std::weak_ptr<Engine> engine);
  ~Transfer() override;

  // Reader side. Each may be called from any thread; the waits complete on the caller's
  // executor and are cancellable without losing anything.
  static async::Task<Result<Response, Failure>> receive_head(std::shared_ptr<Transfer> transfer);
  static async::Task<Result<std::optional<std::string>, Failure>> next_piece(std::shared_ptr<Transfer> transfer);
  static async::Task<Result<bool, Failure>> next_piece_into(std::shared_ptr<Transfer> transfer, std::string& piece);
  // The reader is gone: stop the transfer and drop what it buffered.
  void abandon();

 private:
  friend class Engine;
  friend class HandleBuilder;

  std::shared_ptr<Transfer> self() { return std::static_pointer_cast<Transfer>(shared_from_this()); }

  // libcurl's callbacks, on the strand.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
  void header_line(std::string_view line);
  void deliver_head();  // strand; takes the lock
  bool is_followed_redirect() const;

  // Ends the transfer with its outcome (none: success) and wakes the reader. Strand only, called
  // after the handle has left the multi handle.
  void complete(std::optional<Failure> failure);
  // The kind of failure for a transfer that ends now: whether the head was out decides it.
  FailureKind failure_kind(CURLcode code) const;

  // Strand only.
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::string request_body_;                  // libcurl reads it in place
  curl_mime* form_ = nullptr;                 // a multipart body, which libcurl holds its own copy of
  std::shared_ptr<const std::string> trust_;  // the certificate bundle the handle points into
  char error_buffer_[CURL_ERROR_SIZE] = {};
  bool active_ = false;  // added to the multi handle and not yet removed
  bool head_delivered_ = false;
  bool expect_status_line_ = true;  // the next header line begins a response's head
  bool redirect_pending_ = false;   // the last complete head was a redirect being followed
  bool fresh_data_ = false;         // body bytes arrived that the reader has not been told of
  long max_redirects_ = 0;
  Head pending_head_;
  std::optional<Clock::duration> read_timeout_;
  asio::steady_timer read_timer_;
  std::weak_ptr<Engine> engine_;

  // Shared; under `mutex`.
  Head head_;
  bool head_ready_ = false;
  std::string buffer_;
  bool paused_ = false;    // libcurl holds the rest of the body until the reader asks for more
  bool finished_ = false;  // no more data will come; `failure_` says how it ended
  bool abandoned_ = false;
  std::optional<Failure> failure_;
  Clock::time_point wait_started_{};  // when the parked reader began to wait
};

}  // namespace quillmor::http
