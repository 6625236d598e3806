#pragma once
// The ticket fetcher of one launch: what the broker calls for every ticket request of the game
// that passed its checks. Each call is one POST /game/tickets with the launch's identifier and
// launcher description.

#include <functional>
#include <memory>

#include "account/session.h"
#include "async/asio.h"
#include "game/hwid/hardware_id.h"
#include "game/ticket/failure.h"
#include "game/ticket/launcher_info.h"
#include "game/ticket/records.h"

namespace quillmor::game::ticket {

// Copyable and callable from any task; calls share only read-only values.
using TicketFetcher = std::function<async::Task<Outcome<GameTicket>>()>;

// A ticket text must be 1 to 512 bytes long; any other is "unexpected" without a status.
inline constexpr std::size_t kMaxTicket = 512;

// The session lives as long as the launcher, so the fetcher holds it for the broker's life.
TicketFetcher make_ticket_fetcher(std::shared_ptr<account::Session> session, hwid::HardwareId hwid,
                                  LauncherInfo launcher);

}  // namespace quillmor::game::ticket
