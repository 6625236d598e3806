#include "updater/commands.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/config/config.h"
#include "game/game.h"
#include "support/fake_app_handle.h"
#include "support/minisign_signer.h"
#include "support/run_task.h"

namespace quillmor::updater {
namespace {

class UpdateCommandsTest : public ::testing::Test {
 protected:
  std::shared_ptr<LauncherUpdates> updates_with_key(std::string_view key) {
    auto config = config::from_settings("staging", "https://cdn.example.test", "https://api.example.test/v1/quillmor",
                                        "https://www.example.test");
    return *LauncherUpdates::create(*config, key, Environment{runtime.executor(), "0.2.0", std::nullopt, "", ""});
  }

  std::optional<Error> install(LauncherUpdates& updates, std::string version) {
    auto task = [&]() -> async::Task<std::optional<Error>> {
      auto result = co_await install_update(updates, game, nullptr, app, version, {});
      if (result) co_return std::nullopt;
      co_return std::move(result).error();
    };
    return testing::run(runtime, task());
  }

  async::Runtime runtime;
  testing::FakeAppHandle app;
  std::shared_ptr<game::Game> game = std::make_shared<game::Game>();
};

TEST_F(UpdateCommandsTest, ABlankKeyChecksNothingAndHasNothingToInstall) {
  auto updates = updates_with_key("  \n");
  auto answer = testing::run(runtime, check_update(*updates));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  auto refused = install(*updates, "0.2.1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "update_unavailable");
  EXPECT_TRUE(game->permit.available());
}

TEST_F(UpdateCommandsTest, APlainHttpCdnFailsEveryEnabledCheck) {
  auto config = config::from_settings("local", "http://127.0.0.1:9", "https://api.example.test/v1/quillmor",
                                      "https://www.example.test");
  ASSERT_TRUE(config) << config.error();
  const testing::MinisignSigner signer;
  auto updates = *LauncherUpdates::create(*config, signer.key_setting(),
                                          Environment{runtime.executor(), "0.2.0", std::nullopt, "", ""});
  ::testing::internal::CaptureStderr();
  auto answer = testing::run(runtime, check_update(*updates));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "update_failed");
  EXPECT_NE(err.find("quillmor: launcher update: the update endpoint is not https"), std::string::npos) << err;
}

TEST_F(UpdateCommandsTest, RefusesWhileThePermitIsTakenOrAGameRuns) {
  const testing::MinisignSigner signer;
  auto updates = updates_with_key(signer.key_setting());
  updates->pending.replace(Update{"0.2.1", "https://cdn.example.test/b", "c2ln"});
  {
    auto held = game->permit.try_acquire();
    auto refused = install(*updates, "0.2.1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "update_while_playing");
  }
  game->running.set(4242);
  auto refused = install(*updates, "0.2.1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "update_while_playing");
  EXPECT_TRUE(game->permit.available());
  // Neither touched the pending update.
  EXPECT_TRUE(updates->pending.take_matching("0.2.1"));
}

TEST_F(UpdateCommandsTest, AnotherVersionIsUnavailableAndLeavesThePendingUpdate) {
  const testing::MinisignSigner signer;
  auto updates = updates_with_key(signer.key_setting());
  updates->pending.replace(Update{"0.2.1", "https://cdn.example.test/b", "c2ln"});
  for (auto version : {"0.2.2", "v0.2.1", "0.2.1 "}) {
    auto refused = install(*updates, version);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "update_unavailable") << version;
  }
  EXPECT_TRUE(game->permit.available());
  EXPECT_TRUE(updates->pending.take_matching("0.2.1"));
}

TEST(UpdaterError, MapsEachKindAndWritesOneLine) {
  struct Case {
    UpdateFailure failure;
    const char* code;
  };
  const Case cases[] = {{invalid("bad\nsignature"), "update_invalid"},
                        {network("GET x: connection refused"), "network_error"},
                        {failed("no entry for macos-aarch64"), "update_failed"}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(updater_error(c.failure).code(), c.code);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("quillmor: launcher update: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace quillmor::updater
