/*
 * Checks an Installer's starting state and its control functions. The cancel and pause watch flags
 * start false, the lock is free, and the download limiter has rate 0, which means no limit.
 * cancel_install and pause_install replace the flag values, and the helper below shows that each
 * change wakes a task already parked on a subscribed receiver. set_download_limit maps both
 * nullopt and 0 to rate 0.
 */
#include "install/installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "async/runtime.h"
#include "base/config/config.h"
#include "base/url/url.h"
#include "release/url_policy.h"
#include "support/run_task.h"

namespace quillmor::install {
namespace {

using namespace std::chrono_literals;

TEST(Installer, StartsWithFlagsClearAndNoLimit) {
  Installer installer(nullptr, "/data/game");
  EXPECT_EQ(installer.game_dir, "/data/game");
  EXPECT_FALSE(installer.cancel.get());
  EXPECT_FALSE(installer.pause.get());
  EXPECT_TRUE(installer.lock.available());
  EXPECT_EQ(installer.limiter.rate(), 0u);
}

TEST(Installer, TheBuildsAssetBaseIsAnOriginThisBuildsUrlPolicyAllowsObjectsFrom) {
  Installer installer(nullptr, "/data/game");
  auto base = url::Url::parse(installer.asset_base);
  ASSERT_TRUE(base.ok()) << installer.asset_base;
  EXPECT_FALSE(installer.asset_base.ends_with("/"));
  EXPECT_TRUE(base->path().empty() || base->path() == "/") << installer.asset_base;
  const config::Config config = config::Config::load();
  auto policy = release::schema::UrlPolicy::create(config.cdn_url, config.environment == config::Environment::Local);
  ASSERT_TRUE(policy.ok());
  const std::string hash(40, 'a');
  // A 40-character hash under its two-character shard is the object URL layout the fixture serves.
  // The check shows that the policy built from the loaded config accepts objects under asset_base.
  EXPECT_TRUE(policy->check(installer.asset_base + "/aa/" + hash).ok()) << installer.asset_base;
}

// Makes `change` once a task is parked waiting on `receiver` for `wanted`; whether that wait
// then ends with it. The waiter runs on its strand from its start to its first suspension, so
// the change, posted to that strand once the waiter has started, finds it parked.
template <class Change>
bool wakes_a_parked_waiter(async::Runtime& runtime, async::WatchFlag::Receiver& receiver, bool wanted, Change change) {
  std::promise<void> started;
  auto waiter = [](async::WatchFlag::Receiver& r, bool want, std::promise<void>& running) -> async::Task<bool> {
    running.set_value();
    co_return co_await r.wait_for([want](bool v) { return v == want; });
  };
  const async::Executor strand = runtime.task_executor();
  auto result = testing::start(strand, waiter(receiver, wanted, started));
  started.get_future().wait();
  async::asio::post(strand, change);
  // finish bounds the wait at 30 s, so a waiter that is never woken fails the test instead of
  // hanging it.
  return testing::finish(result, 30s, "the waiter") == wanted;
}

TEST(Installer, ControlCommandsReplaceTheValuesAndWakeReceivers) {
  async::Runtime runtime;
  Installer installer(nullptr, "/data/game");
  auto cancel = installer.cancel.subscribe();
  auto pause = installer.pause.subscribe();

  EXPECT_TRUE(wakes_a_parked_waiter(runtime, cancel, true, [&] { cancel_install(installer); }));
  EXPECT_TRUE(wakes_a_parked_waiter(runtime, pause, true, [&] { pause_install(installer, true); }));
  // The same pause receiver is used again: having seen true, it now waits for false, so the second
  // pause_install must wake it once more.
  EXPECT_TRUE(wakes_a_parked_waiter(runtime, pause, false, [&] { pause_install(installer, false); }));
  EXPECT_TRUE(installer.cancel.get());
  EXPECT_FALSE(installer.pause.get());
}

TEST(Installer, DownloadLimitOfNullOrZeroMeansNone) {
  Installer installer(nullptr, "/data/game");
  set_download_limit(installer, 2'000'000);
  EXPECT_EQ(installer.limiter.rate(), 2'000'000u);
  set_download_limit(installer, std::nullopt);
  EXPECT_EQ(installer.limiter.rate(), 0u);
  // Setting 5 and then 0 shows that 0 clears an earlier limit, just as nullopt does.
  set_download_limit(installer, 5);
  set_download_limit(installer, 0);
  EXPECT_EQ(installer.limiter.rate(), 0u);
  // With no limit, even a 1 GiB charge gets no wait at all.
  EXPECT_EQ(installer.limiter.delay(1u << 30), std::nullopt);
}

}  // namespace
}  // namespace quillmor::install
