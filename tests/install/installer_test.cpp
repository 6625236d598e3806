#include "install/installer.h"

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "build_settings.h"

namespace quillmor::install {
namespace {

using namespace std::chrono_literals;

TEST(Installer, StartsWithFlagsClearAndNoLimit) {
  Installer installer(nullptr, "/data/game");
  EXPECT_EQ(installer.game_dir, "/data/game");
  EXPECT_EQ(installer.asset_base, build::settings().asset_base_url);
  EXPECT_FALSE(installer.asset_base.ends_with("/"));
  EXPECT_FALSE(installer.cancel.get());
  EXPECT_FALSE(installer.pause.get());
  EXPECT_TRUE(installer.lock.available());
  EXPECT_EQ(installer.limiter.rate(), 0u);
}

TEST(Installer, ControlCommandsReplaceTheValuesAndWakeReceivers) {
  async::Runtime runtime;
  Installer installer(nullptr, "/data/game");
  auto cancel = installer.cancel.subscribe();
  auto pause = installer.pause.subscribe();

  cancel_install(installer);
  pause_install(installer, true);
  EXPECT_TRUE(installer.cancel.get());
  EXPECT_TRUE(installer.pause.get());
  pause_install(installer, false);
  EXPECT_FALSE(installer.pause.get());

  // Receivers that were waiting see the changes.
  std::promise<bool> seen;
  async::spawn(runtime.task_executor(),
               [](async::WatchFlag::Receiver& c, std::promise<bool>& out) -> async::Task<void> {
                 out.set_value(co_await c.wait_for([](bool v) { return v; }));
               }(cancel, seen));
  EXPECT_TRUE(seen.get_future().get());
  EXPECT_FALSE(pause.get());
}

TEST(Installer, DownloadLimitOfNullOrZeroMeansNone) {
  Installer installer(nullptr, "/data/game");
  set_download_limit(installer, 2'000'000);
  EXPECT_EQ(installer.limiter.rate(), 2'000'000u);
  set_download_limit(installer, std::nullopt);
  EXPECT_EQ(installer.limiter.rate(), 0u);
  set_download_limit(installer, 5);
  set_download_limit(installer, 0);
  EXPECT_EQ(installer.limiter.rate(), 0u);
  EXPECT_EQ(installer.limiter.delay(1u << 30), std::nullopt);
}

}  // namespace
}  // namespace quillmor::install
