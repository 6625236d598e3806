#pragma once
// The HTTP client of the launcher, on libcurl's multi interface driven by the asynchronous
// runtime. One Client is one connection pool with fixed settings (the download client, the
// session client). Bodies stream: `Body::next` hands out pieces as they arrive, and a transfer
// whose reader does not ask for more is paused, so a slow reader (the speed limiter, a pause)
// never buffers a whole file and never counts against the read time-out.

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/asio.h"
#include "base/error/result.h"
#include "http/failure.h"
#include "http/multipart.h"

namespace quillmor::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Milliseconds = std::chrono::milliseconds;

struct ClientOptions {
  std::string user_agent;
  Milliseconds connect_timeout{10'000};
  // The longest wait for the response head and for each next piece of a body; none: no limit.
  std::optional<Milliseconds> read_timeout;
  // The default limit on a whole request, from sending to the end of the body; none: no limit.
  std::optional<Milliseconds> total_timeout;
  // 0: a 3xx answer is returned like any other; otherwise at most this many are followed.
  long max_redirects = 0;
  bool allow_http2 = true;
  // Only https URLs, for the request and for every redirect it follows.
  bool https_only = false;
  // Only https URLs for the redirects it follows, whatever the request's own scheme (a test
  // deployment may serve plain HTTP); implied by https_only.
  bool https_redirects_only = false;
  // A CA certificate file trusted beside the operating system's (test deployments only).
  std::string extra_ca_file;
};

struct Request {
  std::string method = "GET";  // HEAD is sent as a real HEAD request
  std::string url;
  // Sent as given. The client adds User-Agent and the framing headers HTTP needs, nothing of
  // its own (no Accept, no Expect, no default Content-Type).
  Headers headers;
  std::optional<std::string> body;
  // A multipart form as the body, in place of `body`; the client adds its Content-Type header.
  std::optional<MultipartForm> form;
  std::optional<Milliseconds> timeout;  // replaces ClientOptions::total_timeout for this request
};

struct Head {
  unsigned status = 0;
  Headers headers;  // of the final response only; names as received
  std::string url;  // the URL that answered, after any redirects

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;
};

class Transfer;  // one request in flight, owned by the client's machinery

// The body of a response, read piece by piece. Destroying it abandons the transfer.
class Body {
 public:
  Body() = default;
  explicit Body(std::shared_ptr<Transfer> transfer);
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // The next piece, or none at the end of the body. A failure is of kind Body (connection
  // lost, read time-out, total time-out). Cancellable: a cancelled wait loses no data.
  async::Task<Result<std::optional<std::string>, Failure>> next();
  // Like next, for a reader that streams a large body: the piece lands in `piece`, whose old
  // content is dropped and whose memory the transfer keeps for the pieces to come, so a long
  // download allocates nothing per piece. True with a piece, false at the end of the body; a
  // cancelled wait leaves `piece` as it was.
  async::Task<Result<bool, Failure>> next_into(std::string& piece);
  // The rest of the body; more than `limit` bytes is a Body failure.
  async::Task<Result<std::string, Failure>> read_all(std::size_t limit = std::numeric_limits<std::size_t>::max());

 private:
  std::shared_ptr<Transfer> transfer_;
};

struct Response {
  Head head;
  Body body;
};

struct BufferedResponse {
  Head head;
  std::string body;
};

class Client {
 public:
  // Fails (kind Builder) when libcurl cannot be set up with these options or the extra CA file
  // cannot be read.
  static Result<std::shared_ptr<Client>, Failure> create(async::Executor executor, ClientOptions options);
  // Ends every transfer still in flight: their waits complete with a failure. Destroy clients
  // before the runtime that runs them.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and completes with the response head. Cancellable: a cancelled wait
  // abandons the transfer. The operation does not need the Client object to stay alive. Waits
  // that race others (`a || b`) must run on one strand, as every task of the runtime does.
  async::Task<Result<Response, Failure>> send(Request request);
  // Sends the request and reads the whole body (at most `body_limit` bytes).
  async::Task<Result<BufferedResponse, Failure>> fetch(
      Request request, std::size_t body_limit = std::numeric_limits<std::size_t>::max());

  const ClientOptions& options() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status ("Not Found"); empty for a status that has none.
std::string_view reason_phrase(unsigned status);

// "404 Not Found": the status number and its standard reason phrase (the number alone when it
// has none).
std::string status_line(unsigned status);

}  // namespace quillmor::http
