/*
 * Restores the signed-in session by decoding the session state and starting a task that awaits the
 * restore command and replies with its result.
 */
#include "app/handlers/handlers.h"

#include <memory>

#include "account/session.h"
#include "app/commands/restore_session.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> restore_session_task(std::shared_ptr<account::Session> session) {
  co_return reply(co_await commands::restore_session(*session));
}

}  // namespace

void restore_session(Invocation& call) {
  auto session = call.state<account::Session>();
  if (!call.decoded(session)) return;
  call.task(&restore_session_task, *session);
}

}  // namespace quillmor::app::handlers
