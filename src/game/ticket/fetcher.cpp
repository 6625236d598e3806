#include "game/ticket/fetcher.h"

#include <utility>

#include "game/ticket/calls.h"

namespace quillmor::game::ticket {
namespace {

// A plain coroutine (not a capturing lambda), so its frame owns copies of what it uses however
// long the broker keeps the fetcher.
async::Task<Outcome<GameTicket>> fetch_ticket(std::shared_ptr<account::Session> session,
                                              std::shared_ptr<const nlohmann::ordered_json> request) {
  auto answer = co_await post<GameTicket>(*session, kTicketsPath, *request);
  if (!answer) co_return std::move(answer).error();
  if (answer->ticket.empty() || answer->ticket.size() > kMaxTicket) {
    co_return Failure{Error::unexpected(), std::nullopt};
  }
  co_return std::move(*answer);
}

}  // namespace

TicketFetcher make_ticket_fetcher(std::shared_ptr<account::Session> session, hwid::HardwareId hwid,
                                  LauncherInfo launcher) {
  auto request = std::make_shared<const nlohmann::ordered_json>(ticket_request(hwid, launcher));
  return [session = std::move(session), request = std::move(request)] { return fetch_ticket(session, request); };
}

}  // namespace quillmor::game::ticket
