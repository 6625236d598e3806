/*
 * Tests the command table that routes named calls from the page to their handlers, using the state
 * objects the real setup step puts in a registry. call() dispatches a call with a fresh id to a
 * recording outbox, waits for its answers and expects exactly one. Tests then check the answer's
 * kind, payload and sending thread, and whether installer, crash-report, sign-in and app-handle
 * state changed.
 */
#include "app/command_table.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/pending_sign_in.h"
#include "account/session.h"
#include "app/setup.h"
#include "game/crash/crash_reports.h"
#include "install/installer.h"
#include "support/fake_app_handle.h"
#include "support/recording_outbox.h"
#include "support/temp_dir.h"

namespace quillmor::app {
namespace {

using testing::RecordingOutbox;
using testing::Sent;

// Must match the table's row order, since the first test compares whole vectors.
const char* const kEveryCommand[] = {
    "install_update",       "check_update", "send_crash_report", "crash_report_files",
    "discard_crash_report", "play",         "system_check",      "cancel_install",
    "prepare_game",         "api_request",  "open_site",         "sign_out",
    "cancel_sign_in",       "sign_in",      "restore_session",   "set_download_limit",
    "pause_install",
};

// The state objects of a real start-up, as the setup step makes them.
class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() {
    app.app_data = data.path() / "roaming";
    app.local_app_data = data.path() / "local";
    // setup fills the registry and reports a failure as a message; the installer is kept for later
    // checks.
    auto done = setup(app, registry, runtime, "");
    EXPECT_TRUE(done) << (done ? "" : done.error());
    installer = registry.get<install::Installer>();
  }

  // Calls `name` with arguments written as the page writes them.
  Sent call(std::string name, const char* args = "{}") {
    const std::uint64_t id = next_id++;
    // dispatch returns true only when it found a command for the name.
    EXPECT_TRUE(table.dispatch(bridge::Call{id, std::move(name), nlohmann::json::parse(args), outbox}));
    EXPECT_TRUE(outbox->wait_for_answers(id));
    auto answers = outbox->answers(id);
    EXPECT_EQ(answers.size(), 1u);
    // An empty Sent when nothing came, so the test continues past the failed expectation.
    return answers.empty() ? Sent{} : answers[0];
  }

  async::Runtime runtime;
  testing::TempDir data;
  testing::FakeAppHandle app;
  dispatch::Registry registry;
  std::shared_ptr<install::Installer> installer;
  std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
  CommandTable table{app, registry, runtime};
  std::uint64_t next_id = 1;
};

TEST_F(CommandTableTest, HasExactlyTheSeventeenCommands) {
  std::vector<std::string> names;
  for (const auto& row : CommandTable::rows()) names.emplace_back(row.name);
  EXPECT_EQ(names, std::vector<std::string>(std::begin(kEveryCommand), std::end(kEveryCommand)));
}

TEST_F(CommandTableTest, UnknownNamesAndOtherSpellingsReachNoBody) {
  // Other casings, separators, a trailing space, the empty name and __proto__ must each be
  // unknown; these arguments would pause the installer if any reached pause_install.
  for (const char* name : {"Pause_install", "PAUSE_INSTALL", "pauseInstall", "pause-install", "pause_install ",
                           "cancel", "", "__proto__"}) {
    EXPECT_FALSE(table.dispatch(bridge::Call{1, name, nlohmann::json::parse(R"({"paused":true})"), outbox})) << name;
  }
  EXPECT_TRUE(outbox->sent().empty());
  EXPECT_FALSE(installer->pause.get());
}

TEST_F(CommandTableTest, EveryCommandIsAnsweredExactlyOnceEvenWithoutItsArguments) {
  for (const char* name : kEveryCommand) {
    // Only empty arguments; call() checks that exactly one answer comes.
    Sent answer = call(name);
    EXPECT_TRUE(answer.is_answer()) << name;
  }
}

TEST_F(CommandTableTest, MissingOrWrongTypedArgumentsAreRefusedWithoutCode) {
  struct Case {
    const char* name;
    const char* args;
  };
  // Missing or mistyped fields, channels in the wrong case or unknown, snake-case keys, and rates
  // that are negative, fractional, in exponent form, quoted or past the unsigned 64-bit maximum.
  const Case cases[] = {
      {"install_update", R"({"onProgress":{"$channel":1}})"},
      {"install_update", R"({"version":1,"onProgress":{"$channel":1}})"},
      {"install_update", R"({"version":"0.3.0"})"},
      {"install_update", R"({"version":"0.3.0","onProgress":1})"},
      {"send_crash_report", R"({"comment":5})"},
      {"play", R"({"onProgress":{"$channel":1}})"},
      {"play", R"({"channel":"Stable","onProgress":{"$channel":1}})"},
      {"play", R"({"channel":"nightly","onProgress":{"$channel":1}})"},
      {"play", R"({"channel":"stable"})"},
      {"prepare_game", R"({"channel":"stable","onProgress":{"$channel":1}})"},
      {"prepare_game", R"({"channel":"stable","fullCheck":"yes","onProgress":{"$channel":1}})"},
      {"prepare_game", R"({"channel":"beta","full_check":true,"onProgress":{"$channel":1}})"},
      {"api_request", R"({})"},
      {"api_request", R"({"request":"GET /me"})"},
      {"open_site", R"({})"},
      {"open_site", R"({"path":null})"},
      {"sign_in", R"({})"},
      {"sign_in", R"({"locale":null})"},
      {"set_download_limit", R"({"bytesPerSecond":-1})"},
      {"set_download_limit", R"({"bytesPerSecond":1.5})"},
      {"set_download_limit", R"({"bytesPerSecond":1e6})"},
      {"set_download_limit", R"({"bytesPerSecond":"1000000"})"},
      {"set_download_limit", R"({"bytesPerSecond":18446744073709551616})"},
      {"pause_install", R"({})"},
      {"pause_install", R"({"paused":"true"})"},
      {"pause_install", R"({"paused":0})"},
  };
  // A rate of 7 shows whether any refused set_download_limit got through.
  installer->limiter.set(7);
  for (const auto& c : cases) {
    Sent answer = call(c.name, c.args);
    // Argument refusals come as RejectMessage, unlike command errors, which come as RejectError
    // with a code.
    EXPECT_EQ(answer.kind, Sent::RejectMessage) << c.name << " " << c.args << ": " << answer.payload;
  }
  // None of the refused calls changed anything.
  EXPECT_EQ(installer->limiter.rate(), 7u);
  EXPECT_FALSE(installer->pause.get());
  EXPECT_TRUE(app.opened_urls().empty());
}

TEST_F(CommandTableTest, AMissingStateObjectIsRefusedWithoutCode) {
  dispatch::Registry empty;
  CommandTable bare(app, empty, runtime);
  std::uint64_t id = 1;
  for (const char* name : kEveryCommand) {
    if (std::string_view(name) == "system_check") continue;  // the one command without state
    // One argument object satisfies every command, so the empty registry is the only reason left
    // to refuse.
    ASSERT_TRUE(bare.dispatch(bridge::Call{id, name, nlohmann::json::parse(R"({
      "version":"0.3.0","onProgress":{"$channel":1},"comment":null,"channel":"stable","fullCheck":false,
      "request":{},"path":"/account","locale":"en","bytesPerSecond":null,"paused":true})"),
                                           outbox}));
    ASSERT_TRUE(outbox->wait_for_answers(id));
    auto answers = outbox->answers(id);
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_EQ(answers[0].kind, Sent::RejectMessage) << name;
    ++id;
  }
}

TEST_F(CommandTableTest, InstallerControlsChangeAtOnceEvenWithNothingRunning) {
  Sent paused = call("pause_install", R"({"paused":true})");
  EXPECT_EQ(paused.kind, Sent::Resolve);
  EXPECT_EQ(paused.payload, "null");
  // Answered synchronously on the calling thread.
  EXPECT_EQ(paused.thread, std::this_thread::get_id());
  EXPECT_TRUE(installer->pause.get());
  call("pause_install", R"({"paused":false})");
  EXPECT_FALSE(installer->pause.get());

  EXPECT_EQ(call("cancel_install").payload, "null");
  EXPECT_TRUE(installer->cancel.get());

  struct Limit {
    const char* args;
    std::uint64_t rate;
  };
  // null and an absent field both give rate 0, and the unsigned 64-bit maximum is accepted.
  const Limit limits[] = {
      {R"({"bytesPerSecond":1000000})", 1'000'000},
      {R"({"bytesPerSecond":null})", 0},
      {R"({"bytesPerSecond":5})", 5},
      {R"({"bytesPerSecond":0})", 0},
      {R"({"bytesPerSecond":18446744073709551615})", 18446744073709551615ull},
      {R"({})", 0},
  };
  for (const auto& limit : limits) {
    Sent answer = call("set_download_limit", limit.args);
    EXPECT_EQ(answer.kind, Sent::Resolve) << limit.args;
    EXPECT_EQ(installer->limiter.rate(), limit.rate) << limit.args;
  }
}

TEST_F(CommandTableTest, DiscardAndCancelSignInAnswerNullWhateverTheState) {
  auto reports = registry.get<game::crash::CrashReports>();
  // A run that exits with 1 leaves a pending report; a second discard still answers null.
  reports->started(game::crash::Run{});
  reports->exited(1);
  ASSERT_TRUE(reports->pending());
  EXPECT_EQ(call("discard_crash_report").payload, "null");
  EXPECT_FALSE(reports->pending());
  EXPECT_EQ(call("discard_crash_report").payload, "null");

  EXPECT_EQ(call("cancel_sign_in").payload, "null");  // no sign-in ever started
  auto [sender, receiver] = async::one_shot();
  // With a sign-in waiting, cancelling completes its one-shot receiver.
  registry.get<account::PendingSignIn>()->replace(std::move(sender));
  EXPECT_EQ(call("cancel_sign_in").payload, "null");
  EXPECT_TRUE(receiver.ready());
  EXPECT_EQ(call("cancel_sign_in").payload, "null");
}

TEST_F(CommandTableTest, OpenSiteOpensOnlyPathsBelowTheSite) {
  const auto& site = registry.get<account::Session>()->config.site_url;
  std::string base = site.href();
  while (!base.empty() && base.back() == '/') base.pop_back();

  Sent opened = call("open_site", R"({"path":"/account"})");
  EXPECT_EQ(opened.kind, Sent::Resolve);
  EXPECT_EQ(opened.payload, "null");
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{base + "/account"});

  for (const char* path :
       {R"({"path":""})", R"({"path":"account"})", R"({"path":"//evil.test/x"})", R"({"path":"/a\\b"})"}) {
    Sent refused = call("open_site", path);
    EXPECT_EQ(refused.kind, Sent::RejectError) << path;
    EXPECT_EQ(refused.payload, R"({"code":"unexpected"})") << path;
  }
  EXPECT_EQ(app.opened_urls().size(), 1u);

  // When the app handle cannot open a URL the code is browser_unavailable.
  app.open_url_succeeds = false;
  Sent unavailable = call("open_site", R"({"path":"/download"})");
  EXPECT_EQ(unavailable.kind, Sent::RejectError);
  EXPECT_EQ(unavailable.payload, R"({"code":"browser_unavailable"})");
}

TEST_F(CommandTableTest, CrashReportCommandsWithoutACrashedRunAnswerNullAndMissing) {
  auto reports = registry.get<game::crash::CrashReports>();
  reports->started(game::crash::Run{});
  // A run that exits with 0 leaves no report, so the file list is null.
  reports->exited(0);
  Sent listed = call("crash_report_files");
  EXPECT_EQ(listed.kind, Sent::Resolve);
  EXPECT_EQ(listed.payload, "null");

  reports->started(game::crash::Run{});
  reports->exited(1);
  Sent sent = call("send_crash_report", R"({"comment":"hi"})");  // its files were never shown
  EXPECT_EQ(sent.kind, Sent::RejectError);
  EXPECT_EQ(sent.payload, R"({"code":"crash_report_missing"})");
  EXPECT_TRUE(reports->pending());
}

TEST_F(CommandTableTest, TaskCommandsAnswerFromTheRuntimeNotFromTheDispatcher) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"check_update", "{}"},
      {"crash_report_files", "{}"},
      {"send_crash_report", R"({"comment":null})"},
      {"system_check", "{}"},
  };
  for (const auto& c : cases) {
    Sent answer = call(c.name, c.args);
    EXPECT_TRUE(answer.is_answer()) << c.name;
    // These answers come from a runtime thread, not from the thread that dispatched them.
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << c.name;
  }
}

}  // namespace
}  // namespace quillmor::app
