/*
 * Needs no arguments or state; it starts a task that awaits the system check and replies with its
 * result.
 */
#include "app/handlers/handlers.h"

#include "game/system/system_check.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> system_check_task() { co_return reply(co_await game::system::system_check()); }

}  // namespace

void system_check(Invocation& call) { call.task(&system_check_task); }

}  // namespace quillmor::app::handlers
