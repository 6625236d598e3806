#include "platform/single_instance.h"

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kIdentifier = "com.quillmor.launcher.test";

// The later launches a first instance in this process was told of.
class Launches {
 public:
  SecondLaunchHandler handler() {
    return [this](LaunchRequest request) {
      std::lock_guard lock(mutex_);
      cwds_.push_back(request.cwd);
    };
  }
  std::vector<std::string> cwds() {
    std::lock_guard lock(mutex_);
    return cwds_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> cwds_;
};

ChildOptions peer(const TempDir& folder, const std::filesystem::path& cwd) {
  return ChildOptions{
      testing::helper_program("single_instance_peer"), {folder.path().string(), kIdentifier}, std::nullopt, cwd};
}

Result<InstanceClaim, std::string> claim_here(const TempDir& folder, Launches& launches) {
  return claim_single_instance(folder.path(), kIdentifier, LaunchRequest{{}, "/"}, launches.handler());
}

bool is_first(const Result<InstanceClaim, std::string>& claim) {
  return claim && std::holds_alternative<std::unique_ptr<InstanceGuard>>(*claim);
}

TEST(SingleInstance, ASecondProcessSignalsTheFirstAndExitsZero) {
  TempDir folder;
  TempDir elsewhere;
  Launches launches;
  auto claim = claim_here(folder, launches);
  ASSERT_TRUE(is_first(claim)) << (claim ? "" : claim.error());

  auto second = testing::run_to_end(peer(folder, elsewhere.path()), "");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "second\n");
  // The second launch ends only after the first has handled it.
  EXPECT_EQ(launches.cwds(), std::vector<std::string>{elsewhere.path().string()});
}

TEST(SingleInstance, TheGuardIsReleasedWithItsHolderAndThenTheNextLaunchIsFirst) {
  TempDir folder;
  Launches launches;
  ChildProcess first(peer(folder, folder.path()));
  ASSERT_EQ(first.read_line(), "first");

  auto claim = claim_here(folder, launches);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*claim));
  EXPECT_EQ(first.read_line(), "launch /");

  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder / (std::string(kIdentifier) + ".sock")));
  EXPECT_TRUE(is_first(claim_here(folder, launches)));
}

TEST(SingleInstance, ASocketLeftByALauncherThatDiedIsTakenOver) {
  TempDir folder;
  Launches launches;
  {
    ChildProcess dying(peer(folder, folder.path()));
    ASSERT_EQ(dying.read_line(), "first");
    dying.kill(SIGKILL);
    EXPECT_EQ(dying.wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::is_socket(folder / (std::string(kIdentifier) + ".sock")));

  auto claim = claim_here(folder, launches);
  ASSERT_TRUE(is_first(claim)) << (claim ? "" : claim.error());
  auto second = testing::run_to_end(peer(folder, folder.path()), "");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "second\n");
  EXPECT_EQ(launches.cwds(), std::vector<std::string>{folder.path().string()});
}

TEST(SingleInstance, DestroyingTheGuardRemovesTheSocketAndFreesTheGuard) {
  TempDir folder;
  Launches launches;
  {
    auto claim = claim_here(folder, launches);
    ASSERT_TRUE(is_first(claim));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / (std::string(kIdentifier) + ".sock")));
  auto next = testing::run_to_end(peer(folder, folder.path()), "");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "first\n");
  EXPECT_TRUE(launches.cwds().empty());
}

TEST(SingleInstance, AnOverlongSocketPathIsAFailureNotACrash) {
  TempDir folder;
  Launches launches;
  auto claim = claim_single_instance(folder.path(), std::string(200, 'x'), LaunchRequest{}, launches.handler());
  EXPECT_FALSE(claim);
}

}  // namespace
}  // namespace quillmor::platform
