#include "app/run.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/app_manifest.h"
#include "game/game.h"
#include "support/fake_app_handle.h"
#include "support/recording_outbox.h"
#include "support/temp_dir.h"
#include "updater/launcher_updates.h"

namespace quillmor::app {
namespace {

using Steps = std::vector<std::string>;

// A shell that notes what start-up asks of it, and whose event loop runs a script of the test's.
class FakeShell : public platform::Shell {
 public:
  void register_single_instance(AppEventHandler handler) override {
    steps.push_back("single-instance");
    second_launch = std::move(handler);
  }
  void register_opener() override { steps.push_back("opener"); }
  void register_updater(std::string key) override {
    steps.push_back("updater");
    public_key = std::move(key);
  }
  void set_setup(SetupStep step) override {
    steps.push_back("setup");
    setup = std::move(step);
  }
  void set_close_handler(CloseHandler handler) override {
    steps.push_back("close-handler");
    close = std::move(handler);
  }
  void set_command_handler(CommandHandler handler) override {
    steps.push_back("command-handler");
    command = std::move(handler);
  }
  Result<void, std::string> build(const bridge::AppManifest& manifest) override {
    steps.push_back("build");
    built_with = &manifest;
    return build_result;
  }
  int run(AppEventHandler on_reopen) override {
    steps.push_back("run");
    reopen = std::move(on_reopen);
    if (loop) loop(*this);
    return 0;
  }

  Steps steps;
  std::string public_key = "unset";
  const bridge::AppManifest* built_with = nullptr;
  Result<void, std::string> build_result;
  std::function<void(FakeShell&)> loop;

  AppEventHandler second_launch, reopen;
  SetupStep setup;
  CloseHandler close;
  CommandHandler command;
};

TEST(Run, RegistersComponentsAndHandlersInOrderThenBuildsAndRuns) {
  FakeShell shell;
  EXPECT_EQ(run(shell), 0);
  EXPECT_EQ(shell.steps, (Steps{"single-instance", "opener", "updater", "setup", "close-handler", "command-handler",
                                "build", "run"}));
  EXPECT_EQ(shell.public_key, updater::pubkey(bridge::app_manifest()));
  EXPECT_EQ(shell.built_with, &bridge::app_manifest());
}

TEST(Run, AFailedBuildStopsTheLauncherWithTheShellsError) {
  FakeShell shell;
  shell.build_result = std::string("no display");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(shell), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quillmor: failed to build Quillmor launcher: no display\n");
  EXPECT_EQ(shell.steps.back(), "build");
}

TEST(Run, TheHandlersServeTheStateTheSetupStepCreated) {
  testing::TempDir data;
  testing::FakeAppHandle app;
  app.app_data = data.path();
  app.local_app_data = data.path();
  auto outbox = std::make_shared<testing::RecordingOutbox>();

  FakeShell shell;
  shell.loop = [&](FakeShell& s) {
    // Before the setup step nothing is there to serve.
    EXPECT_FALSE(s.close(app, "main"));
    ASSERT_TRUE(s.command(bridge::Call{1, "cancel_install", nlohmann::json::object(), outbox}));
    EXPECT_EQ(outbox->answers(1).size(), 1u);
    // A second launch during start-up still brings the window forward.
    s.second_launch(app);
    app.run_posted();
    EXPECT_EQ(app.main->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));

    auto done = s.setup(app);
    ASSERT_TRUE(done) << done.error();

    // The command table is in place.
    EXPECT_FALSE(s.command(bridge::Call{2, "no_such_command", nlohmann::json::object(), outbox}));
    ASSERT_TRUE(s.command(bridge::Call{3, "pause_install", nlohmann::json::parse(R"({"paused":true})"), outbox}));
    ASSERT_EQ(outbox->answers(3).size(), 1u);
    EXPECT_EQ(outbox->answers(3)[0].payload, "null");

    // A close with no game goes ahead.
    EXPECT_FALSE(s.close(app, "main"));

    // A second launch and the reopen event bring the window forward on the main thread.
    s.second_launch(app);
    s.reopen(app);
    app.run_posted();
  };
  EXPECT_EQ(run(shell), 0);
  auto ops = app.main->operations();
  // The staging retitle (when this is a staging build), then two rounds of bringing forward.
  ASSERT_GE(ops.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(ops.end() - 6, ops.end()),
            (std::vector<std::string>{"unminimize", "show", "set_focus", "unminimize", "show", "set_focus"}));
}

}  // namespace
}  // namespace quillmor::app
