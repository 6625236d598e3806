#include "game/launch/play.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "account/session.h"
#include "async/runtime.h"
#include "base/error/codes.h"
#include "base/log/log.h"
#include "game/broker/broker.h"
#include "game/hwid/collect.h"
#include "game/launch/command_line.h"
#include "game/launch/game_environment.h"
#include "game/launch/game_exited.h"
#include "game/launch/launch_log.h"
#include "game/launch/memory.h"
#include "game/launch/quick_play.h"
#include "game/launch/server_check.h"
#include "game/launch/watcher.h"
#include "game/ticket/calls.h"
#include "game/ticket/fetcher.h"
#include "game/ticket/launcher_info.h"
#include "game/ticket/records.h"
#include "install/installer.h"
#include "install/progress.h"
#include "platform/probes.h"
#include "platform/spawn.h"
#include "release/release_source.h"

namespace quillmor::game::launch {
namespace {

namespace asio = async::asio;
using namespace boost::asio::experimental::awaitable_operators;
using game::Game;

// Who the launch is for: this machine and the signed-in account.
struct Player {
  hwid::HardwareId hwid;
  std::string account_id;
};

// The launch log opened on the pool for blocking calls: making it afresh may remove a whole
// tree that stood at its name. The pool hands back an optional, as a task's result must have a
// default.
struct OpenLaunchLog {
  std::filesystem::path game_dir;
  std::optional<Result<platform::OutputFile>> operator()() const { return open_launch_log(game_dir); }
};

// The first of two concurrent failures, in the order they happened.
struct FirstFailure {
  std::optional<Error> error;
  void note(const Error& failure) {
    if (!error) error = failure;
  }
};

async::Task<bool> collect_hwid(std::optional<hwid::HardwareId>& out, FirstFailure& failure) {
  auto collect = [] { return hwid::collect(); };
  std::optional<std::optional<hwid::HardwareId>> collected;
  try {
    collected = co_await async::blocking(std::move(collect));
  } catch (...) {
    collected.reset();
  }
  if (!collected) {
    failure.note(Error::unexpected());
  } else if (!*collected) {
    failure.note(Error(error::codes::kHwidUnavailable));
  } else {
    out = std::move(**collected);
  }
  co_return true;
}

async::Task<bool> ask_account(account::Session& session, std::optional<std::string>& out, FirstFailure& failure) {
  auto account = co_await ticket::account_id(session);
  if (account) {
    out = std::move(*account);
  } else {
    failure.note(account.error());
  }
  co_return true;
}

// The hardware id and the account, side by side. Both run to their end, so that a token refresh
// in flight is never cut off halfway; then the failure that came first decides.
async::Task<Result<Player>> identify_player(account::Session& session) {
  FirstFailure failure;
  std::optional<hwid::HardwareId> machine_id;
  std::optional<std::string> account;
  auto machine = collect_hwid(machine_id, failure);
  auto person = ask_account(session, account, failure);
  co_await (std::move(machine) && std::move(person));
  if (failure.error) co_return *failure.error;
  co_return Player{std::move(*machine_id), std::move(*account)};
}

void send_launching(const bridge::ProgressChannel& progress) {
  install::Progress launching;
  launching.phase = install::Phase::Launching;
  progress.send(launching.to_json());
}

game::crash::Run run_record(const std::filesystem::path& game_dir, const release::schema::ReleaseManifest& manifest,
                            const ticket::LauncherInfo& launcher) {
  game::crash::Run run;
  run.game_dir = game_dir;
  run.game_version = manifest.components.minecraft;
  run.mod_version = manifest.components.mod;
  run.launcher = launcher;
  run.started = std::chrono::system_clock::now();
  return run;
}

// What the watcher does when the game has ended: the process id and this launch's own broker go,
// then the application hears of it, if it is still there.
Watcher::Ended on_game_end(std::shared_ptr<Game> game, std::shared_ptr<game::crash::CrashReports> reports,
                           BringForward bring_forward, std::uint32_t pid, std::uint64_t broker_mark) {
  return [game = std::move(game), reports = std::move(reports), bring_forward = std::move(bring_forward), pid,
          broker_mark](std::optional<std::int32_t> code) {
    {
      auto running = game->running.lock();
      if (*running == pid) running->reset();
    }
    game->close_broker_marked(broker_mark);
    game->app.reach(
        [&](platform::AppHandle& app) { game_exited(app, *game, *reports, code, [&] { bring_forward(app, *game); }); });
  };
}

}  // namespace

async::Task<Result<void>> play(PlayContext context, release::schema::Channel channel, bridge::ProgressChannel progress,
                               Prepare prepare) {
  Game& game = *context.game;
  auto permit = game.permit.try_acquire();
  if (!permit) co_return Error(error::codes::kGameBusy);
  if (game.running.get().has_value()) co_return Error(error::codes::kGameRunning);

  auto manifest = co_await prepare();
  if (!manifest) co_return std::move(manifest).error();
  send_launching(progress);

  auto player = co_await identify_player(*context.session);
  if (!player) co_return std::move(player).error();

  const auto target = context.source.platform();
  ticket::LauncherInfo launcher{context.launcher_version, std::string(target.os), std::string(target.arch),
                                std::string(release::schema::name(channel))};
  const auto& game_dir = context.installer.game_dir;
  const Launch launch{game_dir,
                      *manifest,
                      target,
                      context.launcher_version,
                      player->account_id,
                      memory_setting(platform::total_memory_mb())};
  auto command = launch.command_line();
  if (!command) co_return std::move(command).error();
  game::crash::Run run = run_record(game_dir, *manifest, launcher);

  auto request = ticket::ticket_request(player->hwid, launcher);
  auto launched = co_await ticket::post<ticket::GameLaunch>(*context.session, ticket::kLaunchPath, std::move(request));
  if (!launched) co_return std::move(launched).error().error;
  const auto& server = launched->server;
  if (!is_acceptable_server(server.host, server.port)) co_return Error::unexpected();
  for (auto& argument : quick_play(server.host, server.port)) command->args.push_back(std::move(argument));

  auto fetcher = ticket::make_ticket_fetcher(context.session, player->hwid, launcher);
  auto executor = co_await asio::this_coro::executor;
  auto started = broker::Broker::start(executor, std::move(fetcher));
  if (!started) {
    log::line("cannot start ticket broker: " + started.error().message());
    co_return Error(error::codes::kLaunchFailed);
  }
  auto broker = std::move(started).value();
  const LaunchValues values{std::to_string(broker->port()), broker->key(), manifest->release_id};
  const std::uint64_t broker_mark = game.set_broker(std::move(broker));
  // A new run from here on, whether or not the game then starts: the previous run's report is
  // no longer offered once a launch went this far. Recorded before the watcher exists, so that
  // the game's exit always follows it.
  context.reports->started(std::move(run));

  OpenLaunchLog open_log{game_dir};
  std::optional<Result<platform::OutputFile>> log_file;
  try {
    log_file = co_await async::blocking(std::move(open_log));
  } catch (...) {
    log_file.reset();
  }
  if (!log_file || !*log_file) {
    game.close_broker_marked(broker_mark);
    co_return log_file ? std::move(*log_file).error() : Error::unexpected();
  }
  // The waiter exists before the game does: a launch that cannot have one leaves no game behind.
  auto watcher = Watcher::start();
  if (!watcher) {
    log::line("cannot start " + command->java.string() + ": no thread to watch it");
    game.close_broker_marked(broker_mark);
    co_return Error(error::codes::kLaunchFailed);
  }
  auto child = platform::spawn({command->java, std::move(command->args), game_dir,
                                game_environment(platform::own_environment(), values), (*log_file)->fd()});
  if (!child) {
    log::line("cannot start " + command->java.string() + ": " + child.error().message());
    game.close_broker_marked(broker_mark);
    co_return Error(error::codes::kLaunchFailed);
  }
  game.running.set(child->id());
  watcher->watch(*child, on_game_end(context.game, context.reports, context.bring_forward, child->id(), broker_mark));
  co_return Result<void>();
}

}  // namespace quillmor::game::launch
