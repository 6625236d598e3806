#include <gtest/gtest.h>

#include "async/runtime.h"
#include "config/config.h"
#include "launch/game.h"
#include "support/run_task.h"
#include "updater/commands.h"

namespace quillmor::updater {
namespace {

template <class T>
T run_task(async::Task<T> task) {
  async::Runtime runtime;
  return test::run(runtime, std::move(task));
}

std::shared_ptr<LauncherUpdates> updates_with_key(std::string_view key) {
  auto config = config::from_settings("staging", "https://cdn.example.test", "https://api.example.test/v1/quillmor",
                                      "https://www.example.test");
  return *LauncherUpdates::create(*config, key);
}

// Wraps Result<void> so that it can travel through the test's promise.
async::Task<std::optional<Error>> install(LauncherUpdates& updates, launch::Game& game, std::string version) {
  auto result = co_await install_update(updates, game, version);
  if (result) co_return std::nullopt;
  co_return std::move(result).error();
}

TEST(CheckUpdate, BlankKeyAnswersNull) {
  auto updates = updates_with_key("  \n");
  auto answer = run_task(check_update(*updates));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
}

TEST(CheckUpdate, EnabledKeyWithoutTheComponentFailsAsTheShell) {
  auto updates = updates_with_key("key");
  testing::internal::CaptureStderr();
  auto answer = run_task(check_update(*updates));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "update_failed");
  EXPECT_NE(err.find("quillmor: launcher update: "), std::string::npos);
}

TEST(InstallUpdate, RefusesWhileThePermitIsTakenOrAGameRuns) {
  auto updates = updates_with_key("");
  launch::Game game;
  {
    auto held = game.permit.try_acquire();
    auto refused = run_task(install(*updates, game, "0.3.0"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "update_while_playing");
  }
  game.running.set(4242);
  auto refused = run_task(install(*updates, game, "0.3.0"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "update_while_playing");
  EXPECT_TRUE(game.permit.available());
}

TEST(InstallUpdate, NothingPendingIsUnavailableAndGivesThePermitBack) {
  auto updates = updates_with_key("");
  launch::Game game;
  auto refused = run_task(install(*updates, game, "0.3.0"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "update_unavailable");
  EXPECT_TRUE(game.permit.available());
}

}  // namespace
}  // namespace quillmor::updater
