/*
 * TestCdn runs one io_context on its own thread. The constructor writes a certificate and key into
 * the given folder, loads them, binds a port, and starts accept_loop, which spawns one session
 * coroutine per connection. Tests call serve, remove and requests from their own thread while
 * sessions call answer, so routes_ and requests_ are guarded by mutex_. ca_file gives the client
 * the certificate to trust.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 that plays the CDN for release-source tests: fixed answers
// per path, chosen per request by a handler, with every request target recorded. Its own
// self-signed certificate is made with the openssl command when it starts.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

namespace quillmor::testing {

struct CdnReply {
  // The defaults give status 200, an empty body and a Content-Length header.
  CdnReply(unsigned status_code = 200, std::string content = {}, bool without_length = false)
      : status(status_code), body(std::move(content)), chunked(without_length) {}
  // Sent as it is, in place of a proper answer, and then the connection is closed.
  static CdnReply raw_bytes(std::string text) {
    CdnReply reply;
    reply.raw = std::move(text);
    return reply;
  }
  // A 302 with a Location header and an empty body.
  static CdnReply redirect(std::string location) {
    CdnReply reply(302);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  }

  unsigned status;
  std::string body;
  bool chunked;  // no Content-Length: the size shows only while reading
  // When set, session writes only these bytes; status, body and headers are not used.
  std::optional<std::string> raw;
  std::vector<std::pair<std::string, std::string>> headers;
};

class TestCdn {
 public:
  // Given the query (without "?", empty when none), the answer.
  using Handler = std::function<CdnReply(const std::string& query)>;

  explicit TestCdn(const std::filesystem::path& folder) : ca_file_(folder / "cdn-cert.pem") {
    const auto key = folder / "cdn-key.pem";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key.string() + "' -out '" + ca_file_.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "openssl could not make a certificate";
    tls_.use_certificate_chain_file(ca_file_.string());
    tls_.use_private_key_file(key.string(), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which is read back into port_ for origin().
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    // accept_loop always has an accept pending, so run returns only after stop.
    thread_ = std::thread([this] { io_.run(); });
  }
  TestCdn(const TestCdn&) = delete;
  TestCdn& operator=(const TestCdn&) = delete;
  ~TestCdn() {
    // Stop before join, because the loop never runs out of work on its own.
    io_.stop();
    thread_.join();
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Replaces any handler already at that exact path; the query plays no part in matching.
  void serve(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  void serve(const std::string& path, CdnReply reply) {
    serve(path, [reply](const std::string&) { return reply; });
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
  }

  // Every request target ("/path?query") in the order the requests arrived.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, session(std::move(socket)), boost::asio::detached);
    }
  }

  // Splits the target at the first '?', so "/a?b=1" gives path "/a" and query "b=1". The target is
  // recorded even when no route exists. The handler is copied under the lock and called outside
  // it, so a handler may itself call serve or remove without deadlock.
  CdnReply answer(const std::string& target) {
    const auto question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      auto it = routes_.find(path);
      if (it != routes_.end()) handler = it->second;
    }
    if (!handler) return CdnReply{404, "not here"};
    return handler(query);
  }

  // Serves requests on one TLS connection until the client asks to close; buffer carries leftover
  // bytes from one request to the next.
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    Stream stream(std::move(socket), tls_);
    try {
      co_await stream.async_handshake(boost::asio::ssl::stream_base::server, boost::asio::use_awaitable);
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, boost::asio::use_awaitable);
        CdnReply reply = answer(std::string(request.target()));
        // Raw replies end the connection right after their bytes.
        if (reply.raw) {
          co_await boost::asio::async_write(stream, boost::asio::buffer(*reply.raw), boost::asio::use_awaitable);
          break;
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.body() = std::move(reply.body);
        // A chunked reply has no Content-Length; otherwise prepare_payload sets it from the body.
        if (reply.chunked) {
          response.chunked(true);
        } else {
          response.prepare_payload();
        }
        response.keep_alive(request.keep_alive());
        co_await http::async_write(stream, response, boost::asio::use_awaitable);
        if (!request.keep_alive()) break;
      }
      // Only the TCP send side is shut and no TLS close_notify is sent, so the client sees end of
      // stream after the last reply.
      boost::beast::get_lowest_layer(stream).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    } catch (const std::exception&) {
      // The client went away; that ends the session.
    }
  }

  // Order matters: acceptor_ is built from io_, so io_ must be declared first.
  std::filesystem::path ca_file_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> requests_;
};

}  // namespace quillmor::testing
