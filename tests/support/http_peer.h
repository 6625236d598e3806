#pragma once
// The base of the tests' HTTP peers: a listener on 127.0.0.1 at a port the system chooses, plain
// or over TLS with a certificate made for the test, on a thread of its own. It reads each request
// (head and a body of Content-Length bytes), keeps it in a request log, and hands it to the
// responder of its path, which writes whatever answer (or misbehaviour) the test wants through
// the exchange. Connections stay open across requests until a responder ends them or the client
// hangs up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ssl.hpp>

#include "async/asio.h"
#include "support/temp_dir.h"

namespace quillmor::testing {

// A self-signed certificate for 127.0.0.1 that is its own authority, and its key, made in memory
// and written as PEM files: the certificate is the CA file a client trusts, and both serve a
// server that is not this process (nginx).
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }
  // Makes `tls` present this certificate.
  void use_in(async::asio::ssl::context& tls) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  TempDir dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path key_file_;
};

// A request as the peer read it.
struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent: the path and the query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  std::string path() const;   // the target up to "?"
  std::string query() const;  // after "?", empty when none
  // The first header of that name, whatever its case.
  std::optional<std::string> header(std::string_view name) const;
};

// One request being answered, and the connection it came on.
class HttpExchange {
 public:
  const HttpRequest& request;

  // Writes bytes as they are; false when the client is gone.
  async::Task<bool> send(std::string_view bytes);
  // An answer with a Content-Length, as HTTP/1.1 with the usual reason phrase (or `reason`).
  async::Task<bool> answer(unsigned status, std::string_view body,
                           const std::vector<std::pair<std::string, std::string>>& headers = {},
                           std::optional<std::string_view> reason = std::nullopt);
  // Waits on the peer's own clock.
  async::Task<void> pause(std::chrono::milliseconds duration);
  // Says nothing more until the client hangs up (or the peer stops).
  async::Task<void> until_hung_up();
  // Says nothing more until the peer stops, whatever the client does.
  async::Task<void> forever();
  // Ends the TLS session properly (close_notify), so that a body without a length ends cleanly;
  // nothing over plain HTTP.
  async::Task<void> end_tls();

  struct Connection;
  HttpExchange(const HttpRequest& r, Connection& c) : request(r), connection_(c) {}

 private:
  Connection& connection_;
};

// Answers one request: true to keep the connection for the next request, false to close it.
using HttpResponder = std::function<async::Task<bool>(HttpExchange&)>;

// The reason phrase of a status ("Not Found"; "Other" for codes without a common one).
std::string_view reason_phrase(unsigned status);

class HttpPeer {
 public:
  enum class Security { Plain, Tls };

  // Starts listening; `tls` makes it present that certificate (which must outlive the peer).
  explicit HttpPeer(Security security = Security::Plain, const TestCertificate* tls = nullptr);
  // Stops: the connections end, and their responders with them.
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:{port}{path}", or https.
  std::string url(std::string_view path) const;
  async::Executor executor();

  // The responder of requests to `path` (the target without its query), in place of any before.
  void route(const std::string& path, HttpResponder responder);
  void unroute(const std::string& path);
  // For paths without a route; by default "404 Not Found" with an empty body.
  void fallback(HttpResponder responder);

  // Every request read so far, in the order they arrived.
  std::vector<HttpRequest> requests() const;
  void clear_requests();
  // Waits (generously) until the request log satisfies `complete`; false when it does not.
  bool wait_for_requests(const std::function<bool(const std::vector<HttpRequest>&)>& complete,
                         std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // How many connections it has accepted.
  std::size_t connections() const;

  // Ends every connection and the thread; the destructor does it too. Owners whose responders
  // touch their own members stop the peer before those members go.
  void stop();

 private:
  struct State;
  async::Task<void> accept_loop();
  async::Task<void> serve(async::asio::ip::tcp::socket socket);
  HttpResponder responder_for(const HttpRequest& request);

  Security security_;
  std::unique_ptr<async::asio::io_context> io_;
  std::unique_ptr<async::asio::ssl::context> tls_;
  std::unique_ptr<async::asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<State> state_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// "a=1&b=x%20y" as name/value pairs.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);
// The value of `name` in a form, or none.
std::optional<std::string> form_value(std::string_view body, std::string_view name);

}  // namespace quillmor::testing
