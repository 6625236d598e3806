/*
 * Installs a launcher update of the requested version. The handler decodes the version text, the
 * progress channel and three state objects, then hands them with the application handle to a task.
 * The task wraps the channel in an install context and awaits the updater's install, replying with
 * its result.
 */
#include "app/handlers/handlers.h"

#include <memory>
#include <string>
#include <utility>

#include "account/session.h"
#include "game/game.h"
#include "updater/commands.h"
#include "updater/launcher_updates.h"

namespace quillmor::app::handlers {
namespace {

// The session is there so that the restart waits for a token refresh in flight.
async::Task<Reply> install_update_task(std::string version, bridge::ProgressChannel on_progress,
                                       std::shared_ptr<updater::LauncherUpdates> updates,
                                       std::shared_ptr<game::Game> game, std::shared_ptr<account::Session> session,
                                       platform::AppHandle& app) {
  updater::InstallContext context;
  // The lambda keeps its own copy of the channel, so every progress record reaches the page as
  // JSON.
  context.send_progress = [on_progress](const updater::UpdateProgress& record) { on_progress.send(record.to_json()); };
  auto installed = co_await updater::install_update(*updates, std::move(game), std::move(session), app,
                                                    std::move(version), std::move(context));
  co_return reply(installed);
}

}  // namespace

void install_update(Invocation& call) {
  auto args = call.args();
  auto version = args.text("version");
  auto on_progress = args.channel("onProgress");
  auto updates = call.state<updater::LauncherUpdates>();
  auto game = call.state<game::Game>();
  auto session = call.state<account::Session>();
  // If any argument or state object fails to decode, the handler returns and no task starts.
  if (!call.decoded(version, on_progress, updates, game, session)) return;
  call.task(&install_update_task, std::move(*version), std::move(*on_progress), *updates, *game, *session, call.app());
}

}  // namespace quillmor::app::handlers
