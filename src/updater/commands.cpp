#include "updater/commands.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "async/runtime.h"
#include "base/error/codes.h"
#include "updater/update_failure.h"

namespace quillmor::updater {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The token lock once nobody holds it, or none after `wait`.
async::Task<std::optional<account::Session::LockedTokens>> tokens_when_settled(account::Session& session,
                                                                               std::chrono::milliseconds wait) {
  auto first = co_await (session.lock_tokens() || async::sleep(wait));
  if (auto* tokens = std::get_if<0>(&first)) co_return std::move(*tokens);
  co_return std::nullopt;
}

}  // namespace

async::Task<Result<nlohmann::ordered_json>> check_update(LauncherUpdates& updates) {
  if (!updates.enabled) co_return nlohmann::ordered_json(nullptr);
  auto found = co_await updates.component->check(updates.endpoint);
  if (!found) co_return updater_error(found.error());
  std::optional<std::string> version;
  if (*found) version = (*found)->version;
  updates.pending.replace(std::move(*found));
  if (!version) co_return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json info;
  info["version"] = *version;
  co_return info;
}

async::Task<Result<void>> install_update(LauncherUpdates& updates, std::shared_ptr<game::Game> game,
                                         std::shared_ptr<account::Session> session, platform::AppHandle& app,
                                         std::string version, InstallContext context) {
  auto permit = game->permit.try_acquire();
  if (!permit) co_return Error(error::codes::kUpdateWhilePlaying);
  if (game->running.get()) co_return Error(error::codes::kUpdateWhilePlaying);
  // Only an enabled component's check stores an update.
  auto update = updates.pending.take_matching(version);
  if (!update) co_return Error(error::codes::kUpdateUnavailable);

  ProgressThrottle throttle;
  SelfUpdate::PieceCallback on_piece = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    if (auto record = throttle.on_piece(length, total); record && context.send_progress) {
      context.send_progress(*record);
    }
  };
  auto downloaded = co_await updates.component->download(*update, std::move(on_piece));
  std::optional<UpdateFailure> failure;
  if (!downloaded) {
    failure = std::move(downloaded).error();
  } else if (auto installed = co_await updates.component->install(*update, std::move(*downloaded)); !installed) {
    failure = std::move(installed).error();
  }
  // The same version can be installed again without a new check.
  if (failure) {
    updates.pending.restore_if_empty(std::move(*update));
    co_return updater_error(*failure);
  }

  // The executable is already the new one; from here on nothing may start that the restart
  // would cut off.
  auto tokens = co_await tokens_when_settled(*session, context.token_wait);
  updates.hold_until_restart(RestartHold{.game = std::move(game),
                                         .permit = std::move(permit),
                                         .session = std::move(session),
                                         .tokens = std::move(tokens)});
  app.request_restart();
  co_return Result<void>();
}

}  // namespace quillmor::updater
