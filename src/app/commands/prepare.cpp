#include "app/commands/prepare.h"

#include <utility>

#include "base/error/codes.h"
#include "game/game.h"
#include "install/game_lock.h"
#include "install/installer.h"
#include "install/progress.h"
#include "release/release_source.h"

namespace quillmor::app::commands {

nlohmann::ordered_json ReleaseInfo::to_json() const {
  nlohmann::ordered_json parts = nlohmann::ordered_json::object();
  parts["minecraft"] = components.minecraft;
  parts["fabricLoader"] = components.fabric_loader;
  parts["fabricApi"] = components.fabric_api;
  parts["mod"] = components.mod;
  parts["java"] = components.java;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["releaseId"] = release_id;
  out["components"] = std::move(parts);
  return out;
}

async::Task<Result<release::schema::ReleaseManifest>> prepare(release::ReleaseSource& source,
                                                              install::Installer& installer,
                                                              release::schema::Channel channel, bool full_check,
                                                              bridge::ProgressChannel progress) {
  // First of all: a cancel or pause left from before is forgotten, one pressed during the fetch
  // is seen once the fetch is done.
  installer.cancel.set(false);
  installer.pause.set(false);

  // Another launcher process preparing the same folder would remove what this one places (and
  // the reverse); the permit only keeps preparations of this process apart.
  auto cancel = installer.cancel.subscribe();
  auto folder_lock = co_await install::lock_game_dir(installer.game_dir, std::move(cancel));
  if (!folder_lock) co_return std::move(folder_lock).error();

  auto manifest = co_await source.fetch(channel);
  if (!manifest) co_return to_error(manifest.error());
  const auto& policy = source.url_policy();
  if (!policy) co_return to_error(policy.error());
  const release::schema::UrlPolicy url_policy = policy.value();
  const release::schema::Platform platform = source.platform();

  install::Reporter::Callback report = install::send_to(std::move(progress));
  auto prepared = co_await installer.prepare(*manifest, url_policy, platform, full_check, std::move(report));
  if (!prepared) co_return std::move(prepared).error();
  co_return std::move(manifest).value();
}

async::Task<Result<ReleaseInfo>> prepare_game(release::ReleaseSource& source, install::Installer& installer,
                                              game::Game& game, release::schema::Channel channel, bool full_check,
                                              bridge::ProgressChannel progress) {
  auto permit = game.permit.try_acquire();
  if (!permit) co_return Error(error::codes::kGameBusy);
  if (game.running.get().has_value()) co_return Error(error::codes::kGameRunning);

  auto manifest = co_await prepare(source, installer, channel, full_check, std::move(progress));
  if (!manifest) co_return std::move(manifest).error();
  co_return ReleaseInfo{std::move(manifest->release_id), std::move(manifest->components)};
}

}  // namespace quillmor::app::commands
