#include "app/commands/prepare.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "async/runtime.h"
#include "base/config/config.h"
#include "game/game.h"
#include "http/client.h"
#include "install/game_lock.h"
#include "install/installer.h"
#include "platform/file_lock.h"
#include "release/release_source.h"
#include "support/recording_outbox.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace quillmor::app::commands {
namespace {

class PrepareGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http::ClientOptions options;
    options.user_agent = "quillmor-tests";
    auto created = http::Client::create(runtime_.executor(), options);
    ASSERT_TRUE(created.ok());
    client_ = *created;
    // A CDN URL the URL policy refuses: every fetch fails at once, without a request.
    auto api = url::Url::parse("https://127.0.0.1:9/v1/quillmor");
    auto site = url::Url::parse("https://127.0.0.1:9");
    auto cdn = url::Url::parse("http://cdn.example");
    source_ = std::make_unique<release::ReleaseSource>(config::Config{*api, *site, *cdn, config::Environment::Staging},
                                                       client_, folder_.path() / "data");
    installer_ = std::make_unique<install::Installer>(client_, folder_.path() / "game");
  }

  async::Task<Result<ReleaseInfo>> prepare_game_task() {
    return app::commands::prepare_game(*source_, *installer_, game_, release::schema::Channel::Stable, true,
                                       bridge::ProgressChannel(outbox_, 1));
  }
  Result<ReleaseInfo> prepare_game() { return testing::run(runtime_, prepare_game_task()); }

  testing::TempDir folder_;
  // One worker: a command that held it in a blocking call would stop every other task.
  async::Runtime runtime_{async::Runtime::Options{.workers = 1}};
  std::shared_ptr<http::Client> client_;
  std::unique_ptr<release::ReleaseSource> source_;
  std::unique_ptr<install::Installer> installer_;
  game::Game game_;
  std::shared_ptr<testing::RecordingOutbox> outbox_ = std::make_shared<testing::RecordingOutbox>();
};

TEST_F(PrepareGameTest, AHeldGameRefusesAtOnceAndLeavesTheInstallerFlagsAlone) {
  installer_->cancel.set(true);
  installer_->pause.set(true);
  {
    auto held = game_.permit.try_acquire();
    const auto busy = prepare_game();
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code(), "game_busy");
  }
  game_.running.set(4242);
  const auto running = prepare_game();
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().code(), "game_running");
  EXPECT_TRUE(game_.permit.available()) << "the permit is given back";
  EXPECT_TRUE(installer_->cancel.get());
  EXPECT_TRUE(installer_->pause.get());
}

TEST_F(PrepareGameTest, TheFlagsAreResetBeforeTheReleaseIsFetched) {
  installer_->cancel.set(true);
  installer_->pause.set(true);
  ::testing::internal::CaptureStderr();
  const auto result = prepare_game();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "manifest_invalid");
  EXPECT_FALSE(installer_->cancel.get());
  EXPECT_FALSE(installer_->pause.get());
  EXPECT_TRUE(game_.permit.available());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "game"));
}

TEST_F(PrepareGameTest, AGameFolderLockedElsewhereIsBusyAndTheLockIsHeldOnlyDuringAPreparation) {
  {
    // As another launcher process holds it.
    auto other = platform::FileLock::try_lock(install::game_lock_file(folder_.path() / "game"));
    ASSERT_TRUE(other.ok() && other->has_value());
    const auto busy = prepare_game();
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code(), "game_busy");
    EXPECT_TRUE(game_.permit.available());
  }
  ::testing::internal::CaptureStderr();
  const auto result = prepare_game();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "manifest_invalid") << "past the lock";
  auto free = platform::FileLock::try_lock(install::game_lock_file(folder_.path() / "game"));
  ASSERT_TRUE(free.ok());
  EXPECT_TRUE(free->has_value()) << "released when the preparation ended";
}

// Another process replacing what stands at the lock file's name holds the data folder's lock,
// and may hold it long (stopped, or slow): the preparation waits for it without holding a
// worker, and a cancel ends the wait.
TEST_F(PrepareGameTest, AWaitForTheDataFoldersLockHoldsNoWorkerAndEndsAtACancel) {
  const std::filesystem::path lock_file = install::game_lock_file(folder_.path() / "game");
  std::filesystem::create_directories(lock_file / "left-over");
  const int other = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  auto preparing = testing::start(runtime_, prepare_game_task());
  // Started after the preparation, on the one worker: it runs only if the preparation lets go.
  auto another = []() -> async::Task<int> { co_return 7; };
  auto other_task = testing::start(runtime_, another());
  EXPECT_EQ(testing::finish(other_task, std::chrono::seconds(60), "a task beside the waiting preparation"), 7);

  install::cancel_install(*installer_);
  const auto cancelled = testing::finish(preparing, std::chrono::seconds(60), "the cancelled preparation");
  ::close(other);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code(), "install_cancelled");
  EXPECT_TRUE(game_.permit.available());
  EXPECT_TRUE(std::filesystem::is_directory(lock_file / "left-over")) << "nothing replaced without the folder's lock";
}

TEST(ReleaseInfo, NamesTheReleaseAndItsComponentsInKeyOrder) {
  const ReleaseInfo info{"2024.05.01-3", {"1.20.1", "0.15.0", "0.90.0", "1.4.2", "17"}};
  EXPECT_EQ(info.to_json().dump(),
            R"({"releaseId":"2024.05.01-3","components":{"minecraft":"1.20.1","fabricLoader":"0.15.0",)"
            R"("fabricApi":"0.90.0","mod":"1.4.2","java":"17"}})");
}

}  // namespace
}  // namespace quillmor::app::commands
