/*
 * Serves test files over HTTPS on a private peer and can make chosen requests misbehave. Each path
 * has a Route; every request to it takes the next fault from the route's list, counted per path
 * under one mutex. The fault decides whether the answer is silent, an error status, a whole or
 * partial body, a changed body or a short one. The same mutex guards the counters that tests read
 * back: stalled answers the client hung up on, and the most answers in progress at once.
 */
#include "support/range_server.h"

#include <algorithm>
#include <stdexcept>

#include "support/http_peer.h"

namespace quillmor::testing {

// State shared by every connection's handler; the handlers run on the peer's threads, so all maps
// and counters are read and written under `mutex`.
struct RangeServer::Impl {
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  // Also the index into `Route::faults`, so `serve` resets it to restart the sequence.
  std::map<std::string, std::size_t> served;  // requests per path, to pick the fault
  std::map<std::string, std::size_t> hung_up;
  std::size_t in_flight = 0;
  std::size_t peak = 0;
  TestCertificate certificate;
  // Last: its connections go before the state they answer from.
  HttpPeer peer{HttpPeer::Security::Tls, &certificate};

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Stopping the peer in the destructor body comes before any member is destroyed.
  ~Impl() { peer.stop(); }

  // Counts one answer while it runs. `peak` is raised in the same locked step as the increment, so
  // it never misses a moment when more answers overlap.
  struct InFlight {
    Impl& impl;
    explicit InFlight(Impl& i) : impl(i) {
      std::lock_guard lock(impl.mutex);
      impl.peak = std::max(impl.peak, ++impl.in_flight);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() {
      std::lock_guard lock(impl.mutex);
      --impl.in_flight;
    }
  };

  // The route, and the fault that applies to this request.
  std::optional<std::pair<Route, Fault>> take_route(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    if (it == routes.end()) return std::nullopt;
    const Route& route = it->second;
    const std::size_t count = served[path]++;
    Fault fault = Fault::None;
    if (count < route.faults.size()) {
      fault = route.faults[count];
    } else if (route.repeat_last && !route.faults.empty()) {
      fault = route.faults.back();
    }
    return std::pair{route, fault};
  }

  // Says nothing more until the client hangs up (or the server stops).
  async::Task<void> until_hung_up(HttpExchange& exchange, const std::string& path) {
    // Counts only after the wait ends, so `hung_up` reports answers that were actually abandoned.
    co_await exchange.until_hung_up();
    std::lock_guard lock(mutex);
    ++hung_up[path];
  }

  // Answers one request; false when the connection must end.
  async::Task<bool> answer(HttpExchange& exchange) {
    // Stays alive until the coroutine ends, including while it waits on a stalled or silent
    // answer.
    InFlight counted(*this);
    const std::string path = exchange.request.target;
    const std::optional<std::string> range = exchange.request.header("Range");
    auto found = take_route(path);
    if (!found) co_return co_await exchange.answer(404, "");
    const Route& route = found->first;
    const Fault fault = found->second;
    const std::string& file = route.body;

    if (fault == Fault::Silent) {
      co_await until_hung_up(exchange, path);
      co_return false;
    }
    if (fault == Fault::Status) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (route.status / 100 == 3) headers.emplace_back("Location", "/elsewhere");
      co_return co_await exchange.answer(route.status, "", headers);
    }

    std::size_t begin = 0;
    bool ranged = false;
    // Only the open-ended "bytes=N-" form is read. For "bytes=100-", size 10, substr(6, 3) gives
    // "100".
    if (range && range->starts_with("bytes=") && range->ends_with("-")) {
      begin = std::stoull(range->substr(6, range->size() - 7));
      // A start at or past the end of the file is treated as no range: with a 100-byte file,
      // "bytes=100-" gets a 200 answer with the whole file.
      ranged = begin < file.size();
    }
    if (fault == Fault::IgnoreRange) ranged = false;
    if (!ranged) begin = 0;

    std::string body = file.substr(begin);
    // `after` counts from the start of the sent body, not of the file.
    if (fault == Fault::FlipByte && route.after < body.size()) body[route.after] ^= 0x01;
    if (fault == Fault::ExtraByte) body.push_back('!');

    std::string head;
    if (ranged || fault == Fault::AlwaysPartial) {
      // File of 1000 bytes from 100: "bytes 100-999/1000"; WrongContentRange makes it
      // "100-998/1000".
      std::size_t last = file.empty() ? 0 : file.size() - 1;
      if (fault == Fault::WrongContentRange) --last;
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
             std::to_string(last) + "/" + std::to_string(file.size()) + "\r\n";
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    // Without Content-Length the body ends only when the connection closes, so the extra byte is
    // part of it.
    if (fault == Fault::ExtraByte) {
      head += "Connection: close\r\n\r\n";
    } else {
      const std::size_t length = body.size() + (fault == Fault::LengthMismatch ? 1 : 0);
      head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    if (!co_await exchange.send(head)) co_return false;

    if (fault == Fault::DropAfter || fault == Fault::StallAfter) {
      // A body shorter than `after` is sent whole before the drop or stall.
      co_await exchange.send(std::string_view(body).substr(0, std::min(route.after, body.size())));
      if (fault == Fault::StallAfter) co_await until_hung_up(exchange, path);
      co_return false;
    }
    // In pieces, so that a client sees a body arrive over several reads.
    for (std::size_t at = 0; at < body.size(); at += 16384) {
      if (!co_await exchange.send(std::string_view(body).substr(at, 16384))) co_return false;
    }
    if (fault == Fault::ExtraByte) co_await exchange.end_tls();
    // After ExtraByte the connection is already closed, and after LengthMismatch the client is
    // still waiting for a byte that never comes, so neither connection may take another request.
    co_return fault != Fault::LengthMismatch&& fault != Fault::ExtraByte;
  }
};

// Caches the CA file and port so the inline accessors need no lock.
RangeServer::RangeServer() : impl_(std::make_unique<Impl>()) {
  ca_file_ = impl_->certificate.ca_file();
  port_ = impl_->peer.port();
}

RangeServer::~RangeServer() = default;

void RangeServer::serve(const std::string& path, Route route) {
  {
    std::lock_guard lock(impl_->mutex);
    // Serving a path again replaces its route and restarts its fault sequence.
    impl_->routes.insert_or_assign(path, std::move(route));
    impl_->served[path] = 0;
  }
  // The handler holds a raw pointer to Impl, which lives as long as this server.
  impl_->peer.route(path, [impl = impl_.get()](HttpExchange& exchange) { return impl->answer(exchange); });
}

std::string RangeServer::url(const std::string& path) const { return impl_->peer.url(path); }

std::vector<SeenRequest> RangeServer::requests(const std::string& path) const {
  std::vector<SeenRequest> out;
  for (const auto& request : impl_->peer.requests()) {
    // Exact match on the target, in the order the peer recorded the requests.
    if (request.target == path) out.push_back({request.method, request.target, request.header("Range")});
  }
  return out;
}

std::size_t RangeServer::hung_up(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hung_up.find(path);
  // A path with no hung-up answer gives 0.
  return it == impl_->hung_up.end() ? 0 : it->second;
}

std::size_t RangeServer::peak_concurrent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

}  // namespace quillmor::testing
