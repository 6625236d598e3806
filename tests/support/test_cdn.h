#pragma once
// An HTTPS server on 127.0.0.1 that plays the CDN for release-source tests: fixed answers per
// path, chosen per request by a handler, with every request target recorded. It is the shared
// HTTP peer with a certificate of its own.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_peer.h"

namespace quillmor::testing {

struct CdnReply {
  CdnReply(unsigned status_code = 200, std::string content = {}, bool without_length = false)
      : status(status_code), body(std::move(content)), chunked(without_length) {}
  // Sent as it is, in place of a proper answer, and then the connection is closed.
  static CdnReply raw_bytes(std::string text) {
    CdnReply reply;
    reply.raw = std::move(text);
    return reply;
  }
  static CdnReply redirect(std::string location) {
    CdnReply reply(302);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  }

  unsigned status;
  std::string body;
  bool chunked;  // no Content-Length: the size shows only while reading
  std::optional<std::string> raw;
  std::vector<std::pair<std::string, std::string>> headers;
};

class TestCdn {
 public:
  // Given the query (without "?", empty when none), the answer.
  using Handler = std::function<CdnReply(const std::string& query)>;

  TestCdn();
  TestCdn(const TestCdn&) = delete;
  TestCdn& operator=(const TestCdn&) = delete;
  ~TestCdn();

  std::string origin() const { return peer_.url(""); }
  const std::filesystem::path& ca_file() const { return certificate_.ca_file(); }

  void serve(const std::string& path, Handler handler);
  void serve(const std::string& path, CdnReply reply);
  void remove(const std::string& path);

  // Every request target ("/path?query") in the order the requests arrived.
  std::vector<std::string> requests() const;
  void clear_requests() { peer_.clear_requests(); }

 private:
  TestCertificate certificate_;
  HttpPeer peer_{HttpPeer::Security::Tls, &certificate_};
};

}  // namespace quillmor::testing
