#pragma once
// The ticket broker of one launch: a small HTTP/1.1 endpoint on 127.0.0.1 through which the
// running game obtains game tickets without ever holding the user's tokens. The game shows the
// launcher key the broker was started with; the broker asks the web API through the launch's
// ticket fetcher. Every answer closes its connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "async/asio.h"
#include "base/error/result.h"
#include "game/broker/handle.h"
#include "game/ticket/fetcher.h"

namespace quillmor::game::broker {

struct Options {
  // For the whole head and body of a request.
  std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(5);
  // After an accept that failed (out of descriptors, say): the broker waits, then goes on, so
  // that one bad moment does not end it for the rest of the game.
  std::chrono::steady_clock::duration accept_pause = std::chrono::milliseconds(100);
  // The monotonic clock of the rate window; null: the steady clock.
  Clock clock;
};

inline constexpr unsigned kMaxConnections = 4;

namespace detail {
struct Listener;
}  // namespace detail

class Broker {
 public:
  // Listens on 127.0.0.1 at a port the system chooses (close-on-exec sockets), makes a fresh
  // launcher key and starts accepting on `executor`'s context. The error is the system's when
  // the listener or the random source fails; nothing stays open then.
  static Result<std::unique_ptr<Broker>, std::error_code> start(async::Executor executor, ticket::TicketFetcher fetcher,
                                                                Options options = {});

  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;
  // Posts the listener's close to its strand and returns at once: no new connection is taken,
  // connections being served finish their request.
  ~Broker();

  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }

 private:
  Broker(std::shared_ptr<detail::Listener> listener, std::uint16_t port, std::string key);

  std::shared_ptr<detail::Listener> listener_;
  std::uint16_t port_;
  std::string key_;
};

}  // namespace quillmor::game::broker
