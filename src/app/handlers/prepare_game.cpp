/*
 * Prepares a channel's game files in a task. The handler decodes the channel, the full-check flag,
 * a progress channel and three state objects. The task maps the channel name to its enum and
 * awaits the prepare command, replying with its result.
 */
#include "app/handlers/handlers.h"

#include <memory>
#include <string>
#include <utility>

#include "app/commands/prepare.h"
#include "game/game.h"
#include "install/installer.h"
#include "release/release_source.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> prepare_game_task(std::string channel, bool full_check, bridge::ProgressChannel on_progress,
                                     std::shared_ptr<release::ReleaseSource> source,
                                     std::shared_ptr<install::Installer> installer, std::shared_ptr<game::Game> game) {
  // The argument was decoded as one of the two channel names.
  const auto named = release::schema::channel_named(channel);
  // A name that maps to no channel answers with an unexpected error and prepares nothing.
  if (!named) co_return Error::unexpected();
  co_return reply(
      co_await commands::prepare_game(*source, *installer, *game, *named, full_check, std::move(on_progress)));
}

}  // namespace

void prepare_game(Invocation& call) {
  auto args = call.args();
  auto channel = args.release_channel("channel");
  auto full_check = args.boolean("fullCheck");
  auto on_progress = args.channel("onProgress");
  auto source = call.state<release::ReleaseSource>();
  auto installer = call.state<install::Installer>();
  auto game = call.state<game::Game>();
  if (!call.decoded(channel, full_check, on_progress, source, installer, game)) return;
  // The flag goes in by value, while the channel text and progress channel are moved into the
  // task.
  call.task(&prepare_game_task, std::move(*channel), *full_check, std::move(*on_progress), *source, *installer, *game);
}

}  // namespace quillmor::app::handlers
