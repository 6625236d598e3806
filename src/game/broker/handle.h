#pragma once
// Deciding the answer to one well-formed request: the checks in their fixed order (Host, path,
// method, launcher key, rate), then a ticket from the web API or the relayed failure.

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "async/asio.h"
#include "async/fifo_mutex.h"
#include "game/broker/answer.h"
#include "game/broker/head.h"
#include "game/ticket/fetcher.h"

namespace quillmor::game::broker {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::string_view kTicketPath = "/v1/ticket";
inline constexpr std::size_t kTicketsPerWindow = 10;
inline constexpr std::chrono::seconds kRateWindow{60};

// What every connection of one broker shares; read-only but for the rate state.
struct Shared {
  Shared(std::string expected_host, std::string launcher_key, ticket::TicketFetcher ticket_fetcher, Clock now)
      : host(std::move(expected_host)),
        key(std::move(launcher_key)),
        fetcher(std::move(ticket_fetcher)),
        clock(std::move(now)) {}

  const std::string host;  // "127.0.0.1:{port}"
  const std::string key;
  const ticket::TicketFetcher fetcher;
  const Clock clock;

  // Held from the rate check until the answer is known, so that passing requests are served one
  // at a time in arrival order. Guards ticket_times: the moments (oldest first) when tickets were
  // handed out during the last window, never more than kTicketsPerWindow.
  async::FifoMutex rate_lock;
  std::deque<std::chrono::steady_clock::time_point> ticket_times;
};

async::Task<Answer> handle(const Head& head, Shared& shared);

}  // namespace quillmor::game::broker
