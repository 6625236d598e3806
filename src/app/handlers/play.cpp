/*
 * Starts the game on a release channel. The handler decodes the channel, a progress channel and
 * five state objects, and passes them to a task. The task maps the channel name to its enum,
 * builds a preparation step and a play context, and awaits the launch, replying with its result.
 */
#include "app/handlers/handlers.h"

#include <memory>
#include <string>
#include <utility>

#include "account/session.h"
#include "app/commands/prepare.h"
#include "app/commands/window.h"
#include "bridge/app_manifest.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "game/launch/play.h"
#include "install/installer.h"
#include "release/release_source.h"

namespace quillmor::app::handlers {
namespace {

// The body lives with the game; here it gets the preparation, the launcher's version and the
// window helper it needs.
async::Task<Reply> play_task(std::string channel, bridge::ProgressChannel on_progress,
                             std::shared_ptr<release::ReleaseSource> source,
                             std::shared_ptr<install::Installer> installer, std::shared_ptr<account::Session> session,
                             std::shared_ptr<game::Game> game, std::shared_ptr<game::crash::CrashReports> reports,
                             [[maybe_unused]] platform::AppHandle& app) {
  // The argument was decoded as one of the two channel names.
  const auto named = release::schema::channel_named(channel);
  // Should the name still map to no channel, the task answers with an unexpected error instead of
  // launching.
  if (!named) co_return Error::unexpected();
  // The lambda holds its own copies of the pointers, the channel and the progress channel, so it
  // stays valid whenever the launch calls it.
  game::launch::Prepare prepare = [source, installer, named, on_progress] {
    return commands::prepare(*source, *installer, *named, false, on_progress);
  };
  // The context carries the launcher's own version from the manifest and focus_main_window as its
  // window helper.
  game::launch::PlayContext context{
      *source, *installer, session, game, reports, bridge::app_manifest().version, &commands::focus_main_window};
  co_return reply(co_await game::launch::play(std::move(context), *named, on_progress, std::move(prepare)));
}

}  // namespace

void play(Invocation& call) {
  auto args = call.args();
  auto channel = args.release_channel("channel");
  auto on_progress = args.channel("onProgress");
  auto source = call.state<release::ReleaseSource>();
  auto installer = call.state<install::Installer>();
  auto session = call.state<account::Session>();
  auto game = call.state<game::Game>();
  auto reports = call.state<game::crash::CrashReports>();
  if (!call.decoded(channel, on_progress, source, installer, session, game, reports)) return;
  call.task(&play_task, std::move(*channel), std::move(*on_progress), *source, *installer, *session, *game, *reports,
            call.app());
}

}  // namespace quillmor::app::handlers
