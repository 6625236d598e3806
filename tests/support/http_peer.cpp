#include "support/http_peer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <strings.h>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace quillmor::testing {

namespace asio = async::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
  const bool written = write(out) == 1;
  std::fclose(out);
  if (!written) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

struct TestCertificate::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCertificate::TestCertificate()
    : keys_(std::make_unique<Keys>()), ca_file_(dir_ / "ca.pem"), key_file_(dir_ / "key.pem") {
  keys_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  keys_->cert = X509_new();
  X509* cert = keys_->cert;
  if (keys_->key == nullptr || cert == nullptr) throw std::runtime_error("cannot make a test key");
  X509_set_version(cert, 2);
  // A serial of its own: a client that met an earlier test certificate must not take this one
  // for it.
  std::uint32_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serial & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, keys_->key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (X509_sign(cert, keys_->key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
  write_pem(ca_file_, [&](FILE* out) { return PEM_write_X509(out, cert); });
  write_pem(key_file_,
            [&](FILE* out) { return PEM_write_PrivateKey(out, keys_->key, nullptr, nullptr, 0, nullptr, nullptr); });
}

TestCertificate::~TestCertificate() = default;

void TestCertificate::use_in(ssl::context& tls) const {
  if (SSL_CTX_use_certificate(tls.native_handle(), keys_->cert) != 1 ||
      SSL_CTX_use_PrivateKey(tls.native_handle(), keys_->key) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
}

std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

std::string HttpRequest::query() const {
  const auto question = target.find('?');
  return question == std::string::npos ? std::string() : target.substr(question + 1);
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Other";
  }
}

// The socket, with TLS on it or not: the TLS stream owns the socket either way.
struct HttpExchange::Connection {
  ssl::stream<tcp::socket> stream;
  bool tls;

  Connection(tcp::socket socket, ssl::context& context, bool secure)
      : stream(std::move(socket), context), tls(secure) {}

  async::Task<std::size_t> read_some(asio::mutable_buffer buffer, async::error_code& ec) {
    if (tls) co_return co_await stream.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return co_await stream.next_layer().async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  }

  async::Task<bool> write(std::string_view bytes) {
    async::error_code ec;
    if (tls) {
      co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(stream.next_layer(), asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
  }

  void close() {
    async::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  }
};

async::Task<bool> HttpExchange::send(std::string_view bytes) { return connection_.write(bytes); }

async::Task<bool> HttpExchange::answer(unsigned status, std::string_view body,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::optional<std::string_view> reason) {
  std::string wire = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.value_or(reason_phrase(status))) +
                     "\r\n";
  for (const auto& [name, value] : headers) wire += name + ": " + value + "\r\n";
  wire += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  wire += body;
  co_return co_await connection_.write(wire);
}

async::Task<void> HttpExchange::pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  async::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

async::Task<void> HttpExchange::until_hung_up() {
  char byte;
  async::error_code ec;
  while (!ec) co_await connection_.read_some(asio::buffer(&byte, 1), ec);
}

async::Task<void> HttpExchange::forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  async::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

async::Task<void> HttpExchange::end_tls() {
  if (!connection_.tls) co_return;
  async::error_code ignored;
  co_await connection_.stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
}

struct HttpPeer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, HttpResponder> routes;
  HttpResponder fallback;
  std::vector<HttpRequest> requests;
  std::size_t connections = 0;
};

namespace {

// Reads the next request into `request`; false when the connection ended first.
async::Task<bool> read_request(HttpExchange::Connection& connection, std::string& buffer, HttpRequest& request) {
  char chunk[16384];
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    async::error_code ec;
    const std::size_t n = co_await connection.read_some(asio::buffer(chunk), ec);
    if (ec) co_return false;
    buffer.append(chunk, n);
  }
  const std::string_view head(buffer.data(), head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t space1 = line.find(' ');
  const std::size_t space2 = line.find(' ', space1 + 1);
  request.method = std::string(line.substr(0, space1));
  request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
  std::size_t content_length = 0;
  for (std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2; at < head.size();) {
    std::size_t next = head.find("\r\n", at);
    if (next == std::string_view::npos) next = head.size();
    const std::string_view field = head.substr(at, next - at);
    at = next + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
  }
  if (auto length = request.header("Content-Length")) content_length = std::stoull(*length);
  const std::size_t whole = head_end + 4 + content_length;
  while (buffer.size() < whole) {
    async::error_code ec;
    const std::size_t n = co_await connection.read_some(asio::buffer(chunk), ec);
    if (ec) co_return false;
    buffer.append(chunk, n);
  }
  request.body = buffer.substr(head_end + 4, content_length);
  buffer.erase(0, whole);
  co_return true;
}

// The peer runs inside the test process: its sockets must not leak into the processes a test
// starts, nor pass for the sockets of the code under test.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

bool asks_to_close(const HttpRequest& request) {
  const auto connection = request.header("Connection");
  return connection && ::strcasecmp(connection->c_str(), "close") == 0;
}

}  // namespace

HttpPeer::HttpPeer(Security security, const TestCertificate* tls)
    : security_(security),
      io_(std::make_unique<asio::io_context>()),
      tls_(std::make_unique<ssl::context>(ssl::context::tls_server)),
      acceptor_(std::make_unique<tcp::acceptor>(*io_)),
      state_(std::make_shared<State>()) {
  if (security == Security::Tls) {
    if (tls == nullptr) throw std::logic_error("a TLS peer needs a certificate");
    tls->use_in(*tls_);
  }
  state_->fallback = [](HttpExchange& exchange) -> async::Task<bool> { co_return co_await exchange.answer(404, ""); };
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_->open(endpoint.protocol());
  close_on_exec(acceptor_->native_handle());
  acceptor_->set_option(tcp::acceptor::reuse_address(true));
  acceptor_->bind(endpoint);
  acceptor_->listen();
  port_ = acceptor_->local_endpoint().port();
  asio::co_spawn(*io_, accept_loop(), asio::detached);
  thread_ = std::thread([io = io_.get()] { io->run(); });
}

HttpPeer::~HttpPeer() { stop(); }

void HttpPeer::stop() {
  if (!io_) return;
  io_->stop();
  if (thread_.joinable()) thread_.join();
  // The connections' frames go with the context; they still refer to the acceptor and the TLS
  // context as they go.
  acceptor_.reset();
  io_.reset();
  tls_.reset();
}

std::string HttpPeer::url(std::string_view path) const {
  return std::string(security_ == Security::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

async::Executor HttpPeer::executor() { return io_->get_executor(); }

void HttpPeer::route(const std::string& path, HttpResponder responder) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign(path, std::move(responder));
}

void HttpPeer::unroute(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->routes.erase(path);
}

void HttpPeer::fallback(HttpResponder responder) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(responder);
}

std::vector<HttpRequest> HttpPeer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void HttpPeer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

bool HttpPeer::wait_for_requests(const std::function<bool(const std::vector<HttpRequest>&)>& complete,
                                 std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return complete(state_->requests); });
}

std::size_t HttpPeer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

HttpResponder HttpPeer::responder_for(const HttpRequest& request) {
  {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back(request);
  }
  state_->changed.notify_all();
  std::lock_guard lock(state_->mutex);
  auto it = state_->routes.find(request.path());
  return it != state_->routes.end() ? it->second : state_->fallback;
}

async::Task<void> HttpPeer::accept_loop() {
  for (;;) {
    async::error_code ec;
    tcp::socket socket = co_await acceptor_->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    close_on_exec(socket.native_handle());
    {
      std::lock_guard lock(state_->mutex);
      ++state_->connections;
    }
    asio::co_spawn(*io_, serve(std::move(socket)), asio::detached);
  }
}

async::Task<void> HttpPeer::serve(tcp::socket socket) {
  // Some answers are large and a client may read them slowly: no delay behind small pieces.
  async::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  HttpExchange::Connection connection(std::move(socket), *tls_, security_ == Security::Tls);
  if (connection.tls) {
    async::error_code ec;
    co_await connection.stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  std::string buffer;
  for (;;) {
    HttpRequest request;
    if (!co_await read_request(connection, buffer, request)) break;
    HttpResponder responder = responder_for(request);
    HttpExchange exchange(request, connection);
    bool keep = false;
    try {
      keep = co_await responder(exchange);
    } catch (const std::exception&) {
      // A responder that failed ends its connection, as a server that crashed would.
    }
    if (!keep || asks_to_close(request)) break;
  }
  connection.close();
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    auto eq = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::string> form_value(std::string_view body, std::string_view name) {
  for (auto& [key, value] : parse_form(body)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace quillmor::testing
