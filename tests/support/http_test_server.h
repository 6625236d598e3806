#pragma once
// The HTTP client's test peer (tests/support/http_test_server.py) as a child process: plain
// HTTP, HTTPS with a CA made at start, a second plain origin, and optionally nginx with HTTP/2.
// The script's header lists the paths and what each does.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillmor::testing {

class HttpTestServer {
 public:
  // Starts the peer and waits until it listens; throws when it cannot.
  static std::unique_ptr<HttpTestServer> start(bool with_http2 = false);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string http(std::string_view path) const;   // http://127.0.0.1:{http}{path}
  std::string https(std::string_view path) const;  // https://127.0.0.1:{https}{path}
  std::string other(std::string_view path) const;  // http://127.0.0.1:{other}{path}
  std::string h2(std::string_view path) const;     // https://127.0.0.1:{h2}{path}, with_http2 only
  unsigned http_port() const { return http_port_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  HttpTestServer() = default;
  pid_t pid_ = -1;
  std::string folder_;
  std::string ca_file_;
  unsigned http_port_ = 0, https_port_ = 0, other_port_ = 0, h2_port_ = 0;
};

// The bytes [offset, offset + length) of the peer's body pattern 0, 1, ..., 250, 0, 1, ...
std::string pattern(std::size_t offset, std::size_t length);

}  // namespace quillmor::testing
