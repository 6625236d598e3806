#include "app/setup.h"
#include "platform/identity.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/pending_sign_in.h"
#include "account/session.h"
#include "build_settings.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "install/installer.h"
#include "release/release_source.h"
#include "support/fake_app_handle.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "updater/launcher_updates.h"

namespace quillmor::app {
namespace {

using Ops = std::vector<std::string>;

// Which of the seven state objects the registry holds, in the order the setup step makes them.
std::vector<std::string> registered(const dispatch::Registry& registry) {
  std::vector<std::string> names;
  if (registry.get<updater::LauncherUpdates>()) names.push_back("LauncherUpdates");
  if (registry.get<install::Installer>()) names.push_back("Installer");
  if (registry.get<release::ReleaseSource>()) names.push_back("ReleaseSource");
  if (registry.get<account::Session>()) names.push_back("Session");
  if (registry.get<account::PendingSignIn>()) names.push_back("PendingSignIn");
  if (registry.get<game::Game>()) names.push_back("Game");
  if (registry.get<game::crash::CrashReports>()) names.push_back("CrashReports");
  return names;
}

const std::vector<std::string> kAllSeven = {"LauncherUpdates", "Installer", "ReleaseSource", "Session",
                                            "PendingSignIn",   "Game",      "CrashReports"};

bool staging_build() { return build::settings().environment == "staging"; }

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    app.app_data = data.path() / "roaming";
    app.local_app_data = data.path() / "local";
  }

  async::Runtime runtime;
  testing::TempDir data;
  testing::FakeAppHandle app;
  dispatch::Registry registry;
};

TEST(UserAgent, NamesTheVersionAndTheFixedPlatform) {
  const auto platform = platform::identity();
  EXPECT_EQ(user_agent(),
            "Quillmor-Launcher/0.2.0 (" + std::string(platform.os) + "; " + std::string(platform.arch) + ")");
}

TEST_F(SetupTest, CreatesTheSevenStateObjectsInTheirInitialFormsAndNoFile) {
  auto done = setup(app, registry, runtime, "");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(registered(registry), kAllSeven);
  EXPECT_EQ(registry.size(), 7u);

  auto installer = registry.get<install::Installer>();
  EXPECT_EQ(installer->game_dir, data.path() / "local" / "game");
  EXPECT_FALSE(installer->cancel.get());
  EXPECT_FALSE(installer->pause.get());
  EXPECT_EQ(installer->limiter.rate(), 0u);
  EXPECT_TRUE(installer->lock.available());
  EXPECT_FALSE(registry.get<updater::LauncherUpdates>()->enabled);
  auto game = registry.get<game::Game>();
  EXPECT_TRUE(game->permit.available());
  EXPECT_FALSE(game->running.get());
  EXPECT_FALSE(game->hidden);
  EXPECT_FALSE(registry.get<game::crash::CrashReports>()->pending());
  EXPECT_FALSE(registry.get<account::PendingSignIn>()->take());
  EXPECT_EQ(registry.get<account::Session>()->client->options().user_agent, user_agent());

  // The setup step writes nothing: no folder, no file.
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
  EXPECT_EQ(app.main->operations(), staging_build() ? Ops{"set_title Quillmor Staging"} : Ops{});
}

TEST_F(SetupTest, AnUpdateKeyEnablesSelfUpdate) {
  const testing::MinisignSigner signer;
  ASSERT_TRUE(setup(app, registry, runtime, "  " + signer.key_setting() + "  "));
  EXPECT_TRUE(registry.get<updater::LauncherUpdates>()->enabled);
}

TEST_F(SetupTest, WithoutAMainWindowThereIsNoRetitleAndStartUpGoesOn) {
  app.main = nullptr;
  auto done = setup(app, registry, runtime, "");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(registered(registry), kAllSeven);
}

TEST_F(SetupTest, AFailingStepEndsStartUpWithTheObjectsBeforeItAlone) {
  struct Case {
    const char* what;
    void (*arrange)(testing::FakeAppHandle&);
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"no application data folder", [](testing::FakeAppHandle& a) { a.app_data.reset(); }, {"LauncherUpdates"}},
      {"no local data folder", [](testing::FakeAppHandle& a) { a.local_app_data.reset(); }, {"LauncherUpdates"}},
  };
  for (const auto& c : cases) {
    testing::FakeAppHandle failing;
    failing.app_data = data.path() / "roaming";
    failing.local_app_data = data.path() / "local";
    c.arrange(failing);
    dispatch::Registry partial;
    auto done = setup(failing, partial, runtime, "");
    EXPECT_FALSE(done) << c.what;
    EXPECT_EQ(registered(partial), c.left) << c.what;
  }
}

TEST_F(SetupTest, AStagingTitleThatCannotBeSetEndsStartUpBeforeAnyObject) {
  if (!staging_build()) GTEST_SKIP() << "only a staging build retitles its window";
  app.main->fail_all(true);
  auto done = setup(app, registry, runtime, "");
  EXPECT_FALSE(done);
  EXPECT_TRUE(registered(registry).empty());
}

}  // namespace
}  // namespace quillmor::app
