#include "commands/prepare.h"

#include <utility>

#include "install/game_lock.h"
#include "install/installer.h"
#include "install/progress.h"
#include "launch/game.h"
#include "manifest/release_source.h"

namespace quillmor::commands {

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

async::Task<Result<manifest::schema::ReleaseManifest>> prepare(manifest::ReleaseSource& source,
                                                                install::Installer& installer,
                                                                manifest::schema::Channel channel, bool full_check,
                                                                app::ProgressChannel progress) {
  // First of all: a cancel or pause left from before is forgotten, one pressed during the fetch
  // is seen once the fetch is done.
  installer.cancel.set(false);
  installer.pause.set(false);

  // Another launcher process preparing the same folder would remove what this one places (and
  // the reverse); the permit only keeps preparations of this process apart.
  auto folder_lock = install::lock_game_dir(installer.game_dir);
  if (!folder_lock) co_return std::move(folder_lock).error();

  auto manifest = co_await source.fetch(channel);
  if (!manifest) co_return Error::from(manifest.error());
  const auto& policy = source.url_policy();
  if (!policy) co_return Error::from(policy.error());
  const manifest::schema::UrlPolicy url_policy = policy.value();
  const manifest::schema::Platform platform = source.platform();

  // Named, not built inside the co_await expression (GCC 12 destroys such temporaries twice).
  install::Reporter::Callback report = install::send_to(std::move(progress));
  auto prepared = co_await installer.prepare(*manifest, url_policy, platform, full_check, std::move(report));
  if (!prepared) co_return std::move(prepared).error();
  co_return std::move(manifest).value();
}

async::Task<Result<ReleaseInfo>> prepare_game(manifest::ReleaseSource& source, install::Installer& installer,
                                              launch::Game& game, manifest::schema::Channel channel, bool full_check,
                                              app::ProgressChannel progress) {
  auto permit = game.permit.try_acquire();
  if (!permit) co_return Error("game_busy");
  if (game.running.get().has_value()) co_return Error("game_running");

  auto manifest = co_await prepare(source, installer, channel, full_check, std::move(progress));
  if (!manifest) co_return std::move(manifest).error();
  co_return ReleaseInfo{std::move(manifest->release_id), std::move(manifest->components)};
}

}  // namespace quillmor::commands
