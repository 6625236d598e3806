#include "updater/commands.h"

#include <string>

#include "log/log.h"

namespace quillmor::updater {
namespace {

constexpr std::string_view missing_component = "the self-update component is not part of this build";

}  // namespace

Error component_failure(std::string_view text) {
  log::line(log::concat("launcher update: ", text));
  return Error("update_failed");
}

async::Task<Result<nlohmann::ordered_json>> check_update(LauncherUpdates& updates) {
  if (!updates.enabled) co_return nlohmann::ordered_json(nullptr);
  co_return component_failure(missing_component);
}

async::Task<Result<void>> install_update(LauncherUpdates& updates, launch::Game& game, std::string_view version) {
  auto permit = game.permit.try_acquire();
  if (!permit) co_return Error("update_while_playing");
  if (game.running.get()) co_return Error("update_while_playing");
  auto update = updates.pending.take_matching(version);
  if (!update) co_return Error("update_unavailable");
  // Only a successful check stores an update, and no check succeeds without the component.
  updates.pending.restore_if_empty(std::move(*update));
  co_return component_failure(missing_component);
}

}  // namespace quillmor::updater
