#include "support/range_server.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace quillmor::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

namespace {

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1 that is its own authority.
void make_certificate(KeyAndCert& out) {
  out.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  out.cert = X509_new();
  if (out.key == nullptr || out.cert == nullptr) throw std::runtime_error("cannot make a test key");
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), static_cast<long>(::getpid()));
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 7 * 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(out.cert, name);
  add_extension(out.cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(out.cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(out.cert, NID_subject_alt_name, "IP:127.0.0.1");
  if (X509_sign(out.cert, out.key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const char* reason(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Other";
  }
}

}  // namespace

struct RangeServer::Impl {
  // Torn down by hand: the connections' coroutines are destroyed with the context, and they
  // still touch the members below when they go.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  ssl::context tls{ssl::context::tls_server};
  std::optional<tcp::acceptor> acceptor{std::in_place, *io};
  std::thread thread;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    io->stop();
    if (thread.joinable()) thread.join();
    acceptor.reset();
    io.reset();
  }

  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::map<std::string, std::size_t> served;  // requests per path, to pick the fault
  std::map<std::string, std::size_t> hung_up;
  std::vector<SeenRequest> seen;
  std::size_t in_flight = 0;
  std::size_t peak = 0;

  struct InFlight {
    Impl& impl;
    explicit InFlight(Impl& i) : impl(i) {
      std::lock_guard lock(impl.mutex);
      impl.peak = std::max(impl.peak, ++impl.in_flight);
    }
    ~InFlight() {
      std::lock_guard lock(impl.mutex);
      --impl.in_flight;
    }
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
      asio::co_spawn(*io, connection(std::move(socket)), asio::detached);
    }
  }

  // The route, and the fault that applies to this request.
  std::optional<std::pair<Route, Fault>> take_route(const SeenRequest& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    auto it = routes.find(request.path);
    if (it == routes.end()) return std::nullopt;
    const Route& route = it->second;
    const std::size_t count = served[request.path]++;
    Fault fault = Fault::None;
    if (count < route.faults.size()) {
      fault = route.faults[count];
    } else if (route.repeat_last && !route.faults.empty()) {
      fault = route.faults.back();
    }
    return std::pair{route, fault};
  }

  static asio::awaitable<void> send(ssl::stream<tcp::socket>& stream, std::string_view bytes) {
    co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  }

  // Says nothing more until the client hangs up (or the server stops).
  asio::awaitable<void> until_hung_up(ssl::stream<tcp::socket>& stream, const std::string& path) {
    char byte;
    boost::system::error_code ec;
    while (!ec) co_await stream.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(mutex);
    ++hung_up[path];
  }

  // Answers one request; false when the connection must end.
  asio::awaitable<bool> answer(ssl::stream<tcp::socket>& stream, const SeenRequest& request) {
    InFlight counted(*this);
    auto found = take_route(request);
    if (!found) {
      co_await send(stream, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      co_return true;
    }
    const Route& route = found->first;
    const Fault fault = found->second;
    const std::string& file = route.body;

    if (fault == Fault::Silent) {
      co_await until_hung_up(stream, request.path);
      co_return false;
    }
    if (fault == Fault::Status) {
      std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
      if (route.status / 100 == 3) head += "Location: /elsewhere\r\n";
      co_await send(stream, head + "Content-Length: 0\r\n\r\n");
      co_return true;
    }

    std::size_t begin = 0;
    bool ranged = false;
    if (request.range && request.range->starts_with("bytes=") && request.range->ends_with("-")) {
      begin = std::stoull(request.range->substr(6, request.range->size() - 7));
      ranged = begin < file.size();
    }
    if (fault == Fault::IgnoreRange) ranged = false;
    if (!ranged) begin = 0;

    std::string body = file.substr(begin);
    if (fault == Fault::FlipByte && route.after < body.size()) body[route.after] ^= 0x01;
    if (fault == Fault::ExtraByte) body.push_back('!');

    std::string head;
    if (ranged || fault == Fault::AlwaysPartial) {
      std::size_t last = file.empty() ? 0 : file.size() - 1;
      if (fault == Fault::WrongContentRange) --last;
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
             std::to_string(last) + "/" + std::to_string(file.size()) + "\r\n";
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    if (fault == Fault::ExtraByte) {
      head += "Connection: close\r\n\r\n";
    } else {
      const std::size_t length = body.size() + (fault == Fault::LengthMismatch ? 1 : 0);
      head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    co_await send(stream, head);

    if (fault == Fault::DropAfter || fault == Fault::StallAfter) {
      co_await send(stream, std::string_view(body).substr(0, std::min(route.after, body.size())));
      if (fault == Fault::StallAfter) co_await until_hung_up(stream, request.path);
      co_return false;
    }
    // In pieces, so that a client sees a body arrive over several reads.
    for (std::size_t at = 0; at < body.size(); at += 16384) {
      co_await send(stream, std::string_view(body).substr(at, 16384));
    }
    if (fault == Fault::ExtraByte) {
      boost::system::error_code ignored;
      co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return fault != Fault::LengthMismatch && fault != Fault::ExtraByte;
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    try {
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      std::string buffer;
      for (;;) {
        const std::size_t end =
            co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end);

        SeenRequest request;
        const std::size_t line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 = line.find(' ', space1 + 1);
        request.method = line.substr(0, space1);
        request.path = line.substr(space1 + 1, space2 - space1 - 1);
        for (std::size_t at = line_end + 2; at < head.size();) {
          const std::size_t next = head.find("\r\n", at);
          const std::string header = head.substr(at, next - at);
          at = next + 2;
          const std::size_t colon = header.find(':');
          if (colon == std::string::npos) continue;
          std::string value = header.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          if (lower(header.substr(0, colon)) == "range") request.range = value;
        }
        if (!co_await answer(stream, request)) break;
      }
    } catch (const std::exception&) {
      // The client went away; nothing to clean up beyond the socket.
    }
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  }
};

RangeServer::RangeServer() : impl_(std::make_unique<Impl>()) {
  KeyAndCert identity;
  make_certificate(identity);
  if (SSL_CTX_use_certificate(impl_->tls.native_handle(), identity.cert) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->tls.native_handle(), identity.key) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }

  char pattern[] = "/tmp/quillmor-range-server-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("cannot create the CA file");
  ::close(fd);
  ca_file_ = pattern;
  FILE* out = std::fopen(pattern, "w");
  if (out == nullptr || PEM_write_X509(out, identity.cert) != 1) throw std::runtime_error("cannot write the CA file");
  std::fclose(out);

  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor->open(endpoint.protocol());
  impl_->acceptor->set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor->bind(endpoint);
  impl_->acceptor->listen();
  port_ = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(*impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([io = impl_->io.get()] { io->run(); });
}

RangeServer::~RangeServer() {
  impl_.reset();
  std::error_code ignored;
  std::filesystem::remove(ca_file_, ignored);
}

void RangeServer::serve(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert_or_assign(path, std::move(route));
  impl_->served[path] = 0;
}

std::string RangeServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> RangeServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<SeenRequest> out;
  for (const auto& request : impl_->seen) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

std::size_t RangeServer::hung_up(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hung_up.find(path);
  return it == impl_->hung_up.end() ? 0 : it->second;
}

std::size_t RangeServer::peak_concurrent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

}  // namespace quillmor::testing
