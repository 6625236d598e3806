#include "game/broker/handle.h"

#include <utility>

#include "base/error/error.h"
#include "game/broker/key.h"

namespace quillmor::game::broker {
namespace {

constexpr std::string_view kBearer = "Bearer ";

bool carries_key(const Head& head, std::string_view key) {
  std::optional<std::string_view> value = head.header("authorization");
  if (!value || !value->starts_with(kBearer)) return false;
  return key_matches(value->substr(kBearer.size()), key);
}

// Forgets the moments that left the window; true when the window has no room for another.
bool window_full(std::deque<std::chrono::steady_clock::time_point>& times, std::chrono::steady_clock::time_point now) {
  while (!times.empty() && now - times.front() >= kRateWindow) times.pop_front();
  return times.size() >= kTicketsPerWindow;
}

Answer relayed(const ticket::Failure& failure) {
  const std::uint16_t status = failure.status.value_or(0);
  if (status == 0 || (status >= 200 && status <= 299)) return refusal(502, failure.error.code());
  return refusal(status, failure.error.code());
}

Answer granted(const ticket::GameTicket& given) {
  try {
    return {200, given.to_json().dump()};
  } catch (const nlohmann::json::exception&) {
    return {200, {}};
  }
}

}  // namespace

async::Task<Answer> handle(const Head& head, Shared& shared) {
  std::optional<std::string_view> host = head.header("host");
  if (!host || *host != shared.host) co_return refusal(400, "invalid_host");
  if (head.path != kTicketPath) co_return refusal(404, "not_found");
  if (head.method != "POST") co_return refusal(405, "method_not_allowed");
  if (!carries_key(head, shared.key)) co_return refusal(401, "launcher_key_invalid");

  async::FifoMutex::Guard guard = co_await shared.rate_lock.lock();
  if (window_full(shared.ticket_times, shared.clock())) co_return refusal(429, "rate_limited");
  ticket::Outcome<ticket::GameTicket> fetched = ticket::Failure{Error::unexpected(), std::nullopt};
  try {
    fetched = co_await shared.fetcher();
  } catch (const std::exception&) {
    // Answered like a fetch that got no answer: the game always hears back.
  }
  if (!fetched) co_return relayed(fetched.error());
  shared.ticket_times.push_back(shared.clock());
  co_return granted(*fetched);
}

}  // namespace quillmor::game::broker
