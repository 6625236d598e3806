/*
 * Signs out by decoding the session, game and crash-report states, then starting a task that
 * awaits the sign-out command over all three and replies with its result.
 */
#include "app/handlers/handlers.h"

#include <memory>

#include "account/session.h"
#include "app/commands/sign_in.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> sign_out_task(std::shared_ptr<account::Session> session, std::shared_ptr<game::Game> game,
                                 std::shared_ptr<game::crash::CrashReports> reports) {
  co_return reply(co_await commands::sign_out(*session, *game, *reports));
}

}  // namespace

void sign_out(Invocation& call) {
  auto session = call.state<account::Session>();
  auto game = call.state<game::Game>();
  auto reports = call.state<game::crash::CrashReports>();
  if (!call.decoded(session, game, reports)) return;
  // Each state object goes in as a shared pointer that the task holds until sign-out ends.
  call.task(&sign_out_task, *session, *game, *reports);
}

}  // namespace quillmor::app::handlers
