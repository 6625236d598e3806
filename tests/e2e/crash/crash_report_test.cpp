// The crash-report commands against the local services' web API: a crashed run recorded in the
// crash-report state with files written here, its listing, and its upload with the comment,
// the redacted archive and the web API's answers (413, a 401 once).
//
// The services are shared with every other end-to-end test: each fault is tied to the
// crash-report path and used up by this test's own request, and this test's requests are told
// apart in the request log by a User-Agent of their own.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/session.h"
#include "base/config/config.h"
#include "base/text/hex.h"
#include "build_settings.h"
#include "game/crash/commands.h"
#include "game/crash/crash_reports.h"
#include "platform/random.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/local_services.h"
#include "support/session_support.h"
#include "support/temp_dir.h"

namespace quillmor::game::crash {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using game::crash::CrashFile;
using game::crash::CrashReports;
using testing::LocalServices;
using testing::MemoryStore;
using testing::run;

// Returns hex text of the given number of random bytes, so random_hex(6) gives 12 characters. It
// throws if no random bytes can be had.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!platform::random_bytes(std::as_writable_bytes(std::span(raw)))) throw std::runtime_error("no random bytes");
  return text::hex(raw);
}

// repeated("é", 2000) is 2000 characters but 4000 bytes, so the comment limit tested below counts
// characters.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class CrashReportAgainstLocalServices : public ::testing::Test {
 protected:
  // Fails the test if the local services cannot be found. Otherwise it signs a new session in
  // through the site, with credentials held in a MemoryStore.
  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    user_agent_ = "quillmor-crash-e2e/" + random_hex(6);
    plain_ = testing::services_client(runtime_);
    // This is the API URL's path prefix, which add_fault and the log filters put before
    // /game/crash-reports.
    api_path_ = std::string(config::Config::load().api_url.path());

    account::Session::Options session_options;
    session_options.credentials = std::make_shared<MemoryStore>();
    auto made =
        account::Session::create(runtime_.executor(), config::Config::load(), user_agent_, std::move(session_options));
    ASSERT_TRUE(made) << made.error();
    session_ = std::move(*made);
    testing::sign_in_on_site(runtime_, *plain_, *session_);
  }

  void TearDown() override {
    // A fault that has already been used up is gone, so its delete may throw, and that is ignored.
    for (int id : fault_ids_) {
      try {
        admin("DELETE", "/internal/faults/" + std::to_string(id));
      } catch (const std::exception&) {
        // Used up already.
      }
    }
  }

  Json admin(std::string method, std::string path, std::optional<Json> body = {}) {
    return services_->admin(runtime_, *plain_, std::move(method), std::move(path), std::move(body));
  }

  // Each rule is bound to the api service and the crash-report path and fires once. The ids listed
  // in the admin answer are kept for TearDown.
  void add_fault(Json rule) {
    rule["service"] = "api";
    rule["path"] = api_path_ + "/game/crash-reports";
    rule["times"] = 1;
    auto answer = admin("POST", "/internal/faults", rule);
    for (const auto& id : answer["ids"]) fault_ids_.push_back(id.get<int>());
  }

  // A game directory with all four sources, written just now, holding the user's name and home.
  void crash_a_run() {
    const fs::path game = dir_ / "game";
    write_file(game / "crash-reports/crash-2026-12-16_18.00.00-client.txt",
               "---- Minecraft Crash Report ----\nuser.name=alice\nuser.home=" + home_.string() + "\n");
    write_file(game / "logs/latest.log", "[main] Loading from " + home_.string() + "/game\n");
    write_file(game / "hs_err_pid4242.log", "# A fatal error\nUSER=alice\n");
    write_file(game / ".quillmor/logs/launch.log", "game output in " + home_.string() + "\n");
    // Records a run with game version 1.21.1 and mod version 0.9.0, then an exit with no value,
    // which these tests treat as a crash to report. The launcher fields come back in the stored
    // report.
    reports_.started(game::crash::Run{
        game, "1.21.1", "0.9.0", {"0.2.0", "macos", "aarch64", "stable"}, std::chrono::system_clock::now()});
    reports_.exited(std::nullopt);
  }

  // Both run a crash command on runtime_ until it finishes and return its Result. send redacts
  // against home_.
  Result<std::optional<std::vector<CrashFile>>> list() { return run(runtime_, crash_report_files(reports_)); }
  Result<std::string> send(std::optional<std::string> comment) {
    return run(runtime_, send_crash_report(reports_, *session_, home_, std::move(comment)));
  }

  // This test's uploads in the request log, once `count` are there.
  std::vector<Json> uploads(std::size_t count) {
    std::vector<Json> found;
    auto awaited = services_->await_log([&](const std::vector<Json>& log) {
      // found is rebuilt on every look, since the predicate may be called again on a longer log.
      found.clear();
      for (const auto& entry : log) {
        if (entry["headers"].value("user-agent", "") == user_agent_ &&
            entry.value("path", "") == api_path_ + "/game/crash-reports") {
          found.push_back(entry);
        }
      }
      return found.size() >= count;
    });
    // A false result from await_log becomes an exception, so the test fails rather than counting
    // too few.
    if (!awaited) throw std::runtime_error("the request log never showed the uploads");
    return found;
  }

  // A request of this test to the launcher status: once it is logged, every earlier request is.
  std::vector<Json> uploads_so_far() {
    const std::string marker = "channel=stable&marker=" + user_agent_;
    http::Request request;
    request.url = config::Config::load().api_url.href() + "/launcher/status?" + marker;
    (void)testing::fetch(runtime_, *plain_, std::move(request));
    std::vector<Json> found;
    auto awaited = services_->await_log([&](const std::vector<Json>& log) {
      found.clear();
      bool marked = false;
      for (const auto& entry : log) {
        if (entry.value("query", "") == marker) marked = true;
        if (entry["headers"].value("user-agent", "") == user_agent_ &&
            entry.value("path", "") == api_path_ + "/game/crash-reports") {
          found.push_back(entry);
        }
      }
      // The wait is for the marker, not for a count, so an empty result means that no upload was
      // made.
      return marked;
    });
    if (!awaited) throw std::runtime_error("the request log never showed the marker");
    return found;
  }

  Json stored_report(const std::string& id) {
    const Json stored = admin("GET", "/internal/crash-reports");
    for (const auto& report : stored["reports"]) {
      // The reportId that send returned is looked up in the admin listing, and a missing one
      // throws.
      if (report["reportId"] == id) return report;
    }
    throw std::runtime_error("no stored report " + id);
  }

  // The stored archive's entries as Python's zipfile reads them: name -> text.
  Json stored_entries(const std::string& id) {
    http::Request request;
    request.url = config::Config::load().api_url.origin() + "/internal/crash-reports/" + id + "/file";
    request.headers = {{"X-Admin-Token", services_->admin_token()}};
    auto answer = testing::fetch(runtime_, *plain_, std::move(request));
    EXPECT_EQ(answer.head.status, 200u);
    write_file(dir_ / "stored.zip", answer.body);
    const char* script =
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(json.dumps({i.filename: z.read(i).decode('utf-8') for i in z.infolist()}))\n";
    // A non-zero exit, such as from an unreadable archive or an entry that is not UTF-8, fails the
    // check and shows stderr.
    auto done = testing::run_to_end({"/usr/bin/python3", {"-c", script, (dir_ / "stored.zip").string()}, {}, {}}, "");
    EXPECT_EQ(done.status, 0) << done.err;
    return Json::parse(done.out);
  }

  async::Runtime runtime_;
  std::optional<LocalServices> services_;
  std::shared_ptr<http::Client> plain_;
  std::shared_ptr<account::Session> session_;
  std::string user_agent_;
  std::string api_path_;
  std::vector<int> fault_ids_;
  testing::TempDir dir_;
  // Because this home path contains a space, redaction has to replace it whole; each occurrence
  // becomes ~ in the archive.
  fs::path home_ = "/Users/alice smith";
  // Holds the crash commands' state: crash_a_run records into it, list and send read it, and
  // pending shows what is still offered.
  CrashReports reports_;
};

TEST_F(CrashReportAgainstLocalServices, ListedFilesAreSentRedactedWithTheCommentAndTheReportIsGone) {
  crash_a_run();
  auto listed = list();
  ASSERT_TRUE(listed && *listed);
  std::vector<std::string> names;
  for (const auto& file : **listed) names.push_back(file.name);
  // launch.log lives under .quillmor/logs but is listed by its bare name, while the other files
  // keep their path within the game directory.
  EXPECT_EQ(names, (std::vector<std::string>{"crash-reports/crash-2026-12-16_18.00.00-client.txt", "logs/latest.log",
                                             "hs_err_pid4242.log", "launch.log"}));

  // Surrounding spaces and the newline are trimmed, so the stored comment is hi.
  auto sent = send("  hi \n");
  ASSERT_TRUE(sent) << sent.error().code();
  const Json report = stored_report(*sent);
  // The parts come in this order. Only the archive has a file name and a zip type, and only
  // launcher is sent as JSON.
  const Json parts = {
      {{"name", "file"}, {"filename", "crash-report.zip"}, {"contentType", "application/zip"}},
      {{"name", "gameVersion"}, {"filename", nullptr}, {"contentType", nullptr}},
      {{"name", "modVersion"}, {"filename", nullptr}, {"contentType", nullptr}},
      {{"name", "launcher"}, {"filename", nullptr}, {"contentType", "application/json"}},
      {{"name", "comment"}, {"filename", nullptr}, {"contentType", nullptr}},
  };
  Json seen = Json::array();
  for (const auto& part : report["parts"])
    seen.push_back({{"name", part["name"]}, {"filename", part["filename"]}, {"contentType", part["contentType"]}});
  EXPECT_EQ(seen, parts);
  EXPECT_EQ(report["gameVersion"], "1.21.1");
  EXPECT_EQ(report["modVersion"], "0.9.0");
  EXPECT_EQ(report["launcher"],
            Json({{"version", "0.2.0"}, {"os", "macos"}, {"arch", "aarch64"}, {"channel", "stable"}}));
  EXPECT_EQ(report["comment"], "hi");
  // Redaction turns both the user name and the home path into ~.
  EXPECT_EQ(stored_entries(*sent), Json({{"crash-reports/crash-2026-12-16_18.00.00-client.txt",
                                          "---- Minecraft Crash Report ----\nuser.name=~\nuser.home=~\n"},
                                         {"logs/latest.log", "[main] Loading from ~/game\n"},
                                         {"hs_err_pid4242.log", "# A fatal error\nUSER=~\n"},
                                         {"launch.log", "game output in ~\n"}}));

  // After a successful send the report is no longer offered: list gives no files, and another send
  // is refused as missing.
  listed = list();
  ASSERT_TRUE(listed);
  EXPECT_FALSE(*listed);
  sent = send(std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "crash_report_missing");
}

TEST_F(CrashReportAgainstLocalServices, ReportIsMissingUntilItsFilesWereShown) {
  // Before any crash there is nothing to send.
  auto sent = send(std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "crash_report_missing");
  crash_a_run();
  // A crashed run still cannot be sent until list has shown its files, and no upload request is
  // made.
  sent = send(std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "crash_report_missing");
  EXPECT_TRUE(uploads_so_far().empty());
}

TEST_F(CrashReportAgainstLocalServices, TooLargeAnswerKeepsTheReportForAnotherTry) {
  crash_a_run();
  ASSERT_TRUE(list());
  // The 413 answer hits only this upload. The report stays pending, and the retry with no comment
  // stores null.
  add_fault({{"fault", "respond"}, {"status", 413}, {"json", {{"code", "payload_too_big"}}}});
  auto sent = send(std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "crash_report_too_large");
  ASSERT_TRUE(reports_.pending());
  sent = send(std::nullopt);
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(stored_report(*sent)["comment"], nullptr);
}

TEST_F(CrashReportAgainstLocalServices, CommentOfMoreThan2000CharactersSendsNothing) {
  crash_a_run();
  ASSERT_TRUE(list());
  // 2001 characters is one over the limit, so the send is refused before any request reaches the
  // web API.
  auto sent = send(repeated("é", 2001));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "invalid_request");
  EXPECT_TRUE(uploads_so_far().empty());
  ASSERT_TRUE(reports_.pending());

  sent = send(repeated("é", 2000));
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(stored_report(*sent)["comment"], repeated("é", 2000));
}

TEST_F(CrashReportAgainstLocalServices, RefusedTokenGivesExactlyOneResendWithTheWholeForm) {
  crash_a_run();
  ASSERT_TRUE(list());
  // The web API refuses the latest token once. The single resend carries a different authorization
  // but the same content length.
  add_fault({{"fault", "unauthorized"}, {"token", "latest"}});
  auto sent = send("again");
  ASSERT_TRUE(sent) << sent.error().code();
  const auto sends = uploads(2);
  ASSERT_EQ(uploads_so_far().size(), 2u);
  EXPECT_EQ(sends[0]["status"], 401);
  EXPECT_EQ(sends[1]["status"], 201);
  EXPECT_NE(sends[0]["headers"]["authorization"], sends[1]["headers"]["authorization"]);
  EXPECT_EQ(sends[0]["headers"]["content-length"], sends[1]["headers"]["content-length"]);
  EXPECT_EQ(stored_report(*sent)["comment"], "again");
}

TEST_F(CrashReportAgainstLocalServices, RunThatCrashedDuringASlowUploadIsStillOffered) {
  crash_a_run();
  ASSERT_TRUE(list());
  // The rule is used up the moment the upload reaches the web API, which then holds its answer
  // back for long enough to let another run start and crash.
  add_fault({{"fault", "stall"}, {"before_head", true}, {"seconds", 15}});
  // in_flight polls the fault listing every 50 ms for up to 60 seconds. When the rule is no longer
  // listed, the upload is in flight.
  const int stall = fault_ids_.back();
  auto sending = testing::start(runtime_, send_crash_report(reports_, *session_, home_, std::nullopt));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto in_flight = [&] {
    // Held by name: a range-for over a member of the temporary answer would outlive it.
    const auto answer = admin("GET", "/internal/faults");
    for (const auto& rule : answer["faults"]) {
      if (rule["id"] == stall) return false;
    }
    return true;
  };
  while (!in_flight()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the upload never reached the web API";
    std::this_thread::sleep_for(50ms);
  }
  // A second crash while the first report is still being sent becomes the pending report.
  crash_a_run();
  const auto newer = reports_.pending()->run.started;

  // When the stalled upload ends, only the report it sent is cleared, and the newer run, told
  // apart by its start time, is still offered.
  auto sent = sending.get();
  ASSERT_TRUE(sent) << sent.error().code();
  ASSERT_TRUE(reports_.pending());
  EXPECT_EQ(reports_.pending()->run.started, newer);
}

}  // namespace
}  // namespace quillmor::game::crash
