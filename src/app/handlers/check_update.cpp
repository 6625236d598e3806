/*
 * Decodes the launcher-updates state, then starts a task that awaits the update check and replies
 * with whatever that check yields.
 */
#include "app/handlers/handlers.h"

#include <memory>

#include "updater/commands.h"
#include "updater/launcher_updates.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> check_update_task(std::shared_ptr<updater::LauncherUpdates> updates) {
  co_return co_await updater::check_update(*updates);
}

}  // namespace

void check_update(Invocation& call) {
  auto updates = call.state<updater::LauncherUpdates>();
  if (!call.decoded(updates)) return;
  call.task(&check_update_task, *updates);
}

}  // namespace quillmor::app::handlers
