#pragma once
// The HTTP client's test peer, on the shared HTTP peer: plain HTTP, HTTPS with a test
// certificate, a second plain origin, and optionally nginx with HTTP/2. Paths (all but h2):
//   /bytes/N[?chunked=1]       N bytes of the test pattern, with Content-Length or chunked
//   /slow?pieces=K&size=S&delay=MS   K pieces of S bytes, MS milliseconds apart
//   /stall?after=N&hold=MS     declares 2N bytes, sends N, then goes silent for MS milliseconds
//   /slow-head?delay=MS        waits MS milliseconds before the head
//   /drop?send=N&length=L      declares L bytes, sends N, then drops the connection
//   /redirect/N                302 to /redirect/N-1 (header X-Hop: N, and a header line that looks
//                              like a status line); /redirect/0 answers 200
//   /redirect-to?location=U[&status=S]   S (302) with Location U
//   /status/S                  status S with a short body
//   /echo                      any method: JSON {method, path, headers, body} of the request
//   /connections               how many connections this server has accepted so far
//   HEAD on any path           200, Content-Length 1000, X-Method HEAD, no body
// h2 (nginx over TLS with HTTP/2) serves /big.bin (4 MiB of the pattern) and /protocol.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/http_peer.h"
#include "support/temp_dir.h"

namespace quillmor::testing {

class HttpTestServer {
 public:
  // Starts the peer (and nginx) and waits until they listen; throws when they cannot.
  static std::unique_ptr<HttpTestServer> start(bool with_http2 = false);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string http(std::string_view path) const { return http_.url(path); }
  std::string https(std::string_view path) const { return https_.url(path); }
  std::string other(std::string_view path) const { return other_.url(path); }
  // https://127.0.0.1:{h2}{path}, with_http2 only
  std::string h2(std::string_view path) const;
  unsigned http_port() const { return http_.port(); }
  // Every request the plain HTTP origin has read so far, in order.
  std::vector<HttpRequest> http_requests() const { return http_.requests(); }
  std::string ca_file() const { return certificate_.ca_file().string(); }

 private:
  HttpTestServer();
  void start_nginx();

  TestCertificate certificate_;
  std::optional<TempDir> nginx_dir_;
  std::unique_ptr<ChildProcess> nginx_;
  unsigned h2_port_ = 0;
  HttpPeer http_;
  HttpPeer https_{HttpPeer::Security::Tls, &certificate_};
  HttpPeer other_;
};

// The bytes [offset, offset + length) of the peer's body pattern 0, 1, ..., 250, 0, 1, ...
std::string pattern(std::size_t offset, std::size_t length);

}  // namespace quillmor::testing
