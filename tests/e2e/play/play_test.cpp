// play from outside: quillmor-host as the launcher, signed in through the services' scripted
// browser, starting the demo game of the local services' release. The game's own log says what
// it found at its start (arguments, descriptors, environment); the request log says what reached
// the web API. These tests change the services' settings and faults and so hold their lock.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/app_manifest.h"
#include "platform/identity.h"
#include "release/schema.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/folder_swapper.h"
#include "support/local_services.h"
#include "support/loopback_client.h"
#include "support/paths.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quillmor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::lines_of;
using testing::LocalServices;
using testing::read_file;
using testing::wait_for;

// The game's log lines without their time stamps ("[2026-...] text" -> "text").
std::vector<std::string> game_lines(const fs::path& log) {
  std::vector<std::string> out;
  for (auto& line : lines_of(read_file(log))) {
    const auto end = line.find("] ");
    out.push_back(line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line);
  }
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The TCP ports on which process `pid` has a socket listening, from /proc.
std::set<unsigned> listening_ports_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<unsigned> ports;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    auto rows = lines_of(read_file("/proc/" + std::to_string(pid) + table));
    for (std::size_t i = 1; i < rows.size(); ++i) {
      std::istringstream row(rows[i]);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode) != 0)
        ports.insert(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// One quillmor-host process talking its line protocol; every line it wrote is kept.
class Host {
 public:
  explicit Host(std::vector<std::string> environment)
      : process_(testing::ChildOptions{
            testing::helper_program("quillmor-host"), {}, std::move(environment), std::nullopt}) {}

  void send(const std::string& line) { process_.write(line + "\n"); }

  // Reads on until a line satisfies `wanted`, which it answers; none at the end of the output.
  template <class Wanted>
  std::optional<std::string> line_where(Wanted wanted) {
    for (const auto& seen : lines_) {
      if (wanted(seen) && used_.insert(&seen - lines_.data()).second) return seen;
    }
    while (auto line = process_.read_line(std::chrono::seconds(240))) {
      lines_.push_back(*line);
      if (wanted(*line) && used_.insert(lines_.size() - 1).second) return *line;
    }
    return std::nullopt;
  }

  // The answer of call `id` ("ok null", "err {...}").
  std::string answer(const std::string& id) {
    auto line =
        line_where([&](const std::string& l) { return l.starts_with(id + " ok ") || l.starts_with(id + " err "); });
    return line ? line->substr(id.size() + 1) : "(no answer)";
  }
  // The payload of the next "game-exited" event.
  std::string game_exited() {
    auto line = line_where([](const std::string& l) { return l.starts_with("event game-exited "); });
    return line ? line->substr(std::string("event game-exited ").size()) : "(no event)";
  }
  const std::vector<std::string>& lines() const { return lines_; }

  // Waits until the host has written `count` times "host: window main: OPERATION" to its
  // standard error: the window operations of an exit run on its main thread after the event.
  bool window_operations(const std::string& operation, std::size_t count) {
    const std::string noted = "host: window main: " + operation + "\n";
    return process_.wait_for_stderr([&](const std::string& err) { return occurrences(err, noted) >= count; });
  }

  // Ends its input; its exit status and everything it wrote to standard error.
  std::pair<int, std::string> finish() {
    process_.close_stdin();
    std::string rest = process_.read_all_stdout();
    for (auto& line : lines_of(rest)) lines_.push_back(line);
    std::string err = process_.read_all_stderr();
    return {process_.wait(), err};
  }
  pid_t pid() const { return process_.pid(); }

 private:
  testing::ChildProcess process_;
  std::vector<std::string> lines_;
  std::set<std::size_t> used_;
};

const char* const kPlay = R"(play {"channel":"stable","onProgress":{"$channel":true}})";

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    admin("POST", "/internal/reset");
    // A private keyring where one can be had: signing out needs the credential store.
    bus_ = testing::PrivateSessionBus::get();
    if (bus_ != nullptr) keyring_ = testing::KeyringDaemon::start(*bus_, keyring_home_.path());
  }
  void TearDown() override {
    if (services_) admin("POST", "/internal/reset");
  }

  void admin(const std::string& method, const std::string& path, const Json& body = nullptr) {
    std::vector<std::string> args = {"admin", method, path};
    if (!body.is_null()) args.push_back(body.dump());
    services_->run_tool(args);
  }
  void launch_server(const std::string& host, unsigned port = 25565) {
    admin("POST", "/internal/settings", {{"launch", {{"server", {{"host", host}, {"port", port}}}}}});
  }

  // A launcher with its own data folder, the scripted browser as its default browser and no
  // credential store; `extra` goes on top.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) {
    // The launcher's data folder lies in the home folder, as it does by default, so the game's
    // paths name the home.
    const fs::path folders = home() / "browser";
    auto written = testing::run_to_end(
        testing::ChildOptions{
            testing::source_dir() / "tools/local-services/local-services",
            {"browser-env", "--state", services_->state().string(), "--dir", folders.string(), "--mode", "follow"},
            std::nullopt,
            std::nullopt},
        "");
    EXPECT_EQ(written.status, 0) << written.err;
    fs::create_directories(home());
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        "HOME=" + home().string(), "XDG_DATA_DIRS=" + (temp_.path() / "system").string(),
        "XDG_CONFIG_DIRS=" + (temp_.path() / "system").string(),
        std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
        "DBUS_SESSION_BUS_ADDRESS=" + (keyring_ ? bus_->address() : "unix:path=" + (temp_.path() / "no-bus").string())};
    // The launcher's data folder (and the game folder in it) is the one the browser's handler
    // file sits in.
    for (auto& line : lines_of(written.out)) {
      if (line.empty()) continue;
      env.push_back(line);
      if (line.starts_with("XDG_DATA_HOME=")) {
        game_ = fs::path(line.substr(14)) / bridge::app_manifest().identifier / "game";
      }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // A signed-in host.
  std::unique_ptr<Host> signed_in_host(const std::vector<std::string>& extra = {}) {
    auto host = std::make_unique<Host>(environment(extra));
    host->send(R"(s sign_in {"locale":"en"})");
    EXPECT_EQ(host->answer("s"), "ok null");
    return host;
  }

  fs::path home() const { return temp_.path() / "home"; }
  std::vector<std::string> game_log() const { return game_lines(game_ / "logs/latest.log"); }
  std::vector<std::string> launch_log() const { return lines_of(read_file(game_ / ".quillmor/logs/launch.log")); }

  // The broker port the game was handed, from the game's own log.
  std::optional<unsigned> broker_port() const {
    for (auto& line : game_log()) {
      if (line.starts_with("environment QUILLMOR_LAUNCHER_PORT=")) return std::stoul(line.substr(35));
    }
    return std::nullopt;
  }

  // The launch request of the request log, read with its keys in the order they were sent.
  nlohmann::ordered_json launch_request() const {
    nlohmann::ordered_json found;
    for (auto& line : lines_of(read_file(services_->state() / "requests.log"))) {
      auto entry = nlohmann::ordered_json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("path", "").ends_with("/game/launch")) found = entry;
    }
    return found;
  }

  // The components of the release the "stable" pointer names now.
  Json current_components() const {
    const Json pointer = Json::parse(read_file(services_->state() / "cdn/v1/channels/stable.json"));
    const std::string url = pointer["manifest"]["url"];
    return Json::parse(read_file(services_->state() / "cdn" / url.substr(url.find("/v1/") + 1)))["components"];
  }

  // The crash report the services stored under `id`, as their admin interface lists it.
  Json stored_report(const std::string& id) const {
    const Json stored = Json::parse(services_->run_tool({"admin", "GET", "/internal/crash-reports"}));
    for (const auto& report : stored["reports"]) {
      if (report["reportId"] == id) return report;
    }
    ADD_FAILURE() << "no stored report " << id;
    return Json::object();
  }
  // The stored archive's entries as Python's zipfile reads them, in its order: name -> text.
  nlohmann::ordered_json stored_entries(const std::string& id) const {
    const char* script =
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(json.dumps({i.filename: z.read(i).decode('utf-8') for i in z.infolist()}))\n";
    const fs::path archive = services_->state() / "crash-reports" / id / "crash-report.zip";
    auto done = testing::run_to_end({"/usr/bin/python3", {"-c", script, archive.string()}, {}, {}}, "");
    EXPECT_EQ(done.status, 0) << done.err;
    return nlohmann::ordered_json::parse(done.out, nullptr, false);
  }

  std::optional<LocalServices> services_;
  testing::TempDir temp_;
  testing::TempDir keyring_home_;
  testing::PrivateSessionBus* bus_ = nullptr;
  std::unique_ptr<testing::KeyringDaemon> keyring_;
  fs::path game_;
};

TEST_F(Play, StartsTheGameWithACleanStartAndReportsItsExit) {
  auto host = signed_in_host({"JAVA_TOOL_OPTIONS=-Dx=1", "QUILLMOR_LAUNCHER_PORT=1"});
  host->send(std::string("1 ") + kPlay);
  ASSERT_EQ(host->answer("1"), "ok null");
  EXPECT_EQ(host->game_exited(), "0");

  // The "launching" record, after every preparation record.
  std::vector<std::string> phases;
  for (auto& line : host->lines()) {
    if (line.starts_with("1 progress ")) phases.push_back(Json::parse(line.substr(11))["phase"]);
  }
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), "launching");
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "launching"), 1);
  for (auto& line : host->lines()) {
    if (line.starts_with("1 progress ") && line.find("launching") != std::string::npos) {
      EXPECT_EQ(Json::parse(line.substr(11)),
                Json::parse(R"({"phase":"launching","doneFiles":0,"totalFiles":0,"doneBytes":0,"totalBytes":0})"));
    }
  }

  // The launch request carried the launcher's description in its key order.
  auto log = services_->await_log([](const std::vector<Json>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Json& e) { return e.value("path", "").ends_with("/game/launch"); });
  });
  ASSERT_TRUE(log);
  auto launch = launch_request();
  ASSERT_TRUE(launch.contains("json")) << launch.dump();
  const auto& launcher = launch["json"]["launcher"];
  std::vector<std::string> keys;
  for (auto& [key, value] : launcher.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "arch", "channel"})) << launcher.dump();
  EXPECT_EQ(launcher["os"], std::string(platform::identity().os));
  EXPECT_EQ(launcher["arch"], std::string(platform::identity().arch));
  EXPECT_EQ(launcher["channel"], "stable");
  EXPECT_EQ(launcher["version"], bridge::app_manifest().version);

  // What the game found at its start.
  const auto lines = game_log();
  const std::string all = [&] {
    std::string joined;
    for (auto& line : lines) joined += line + "\n";
    return joined;
  }();
  EXPECT_NE(all.find("ticket: granted"), std::string::npos) << all;
  EXPECT_EQ(all.find("JAVA_TOOL_OPTIONS"), std::string::npos) << all;
  EXPECT_EQ(read_file(game_ / ".quillmor/logs/launch.log").find("Picked up"), std::string::npos);
  int ports = 0;
  for (auto& line : lines) {
    if (line.starts_with("environment QUILLMOR_LAUNCHER_PORT=")) {
      ++ports;
      EXPECT_NE(line, "environment QUILLMOR_LAUNCHER_PORT=1");
    }
    if (line.starts_with("descriptor ")) {
      std::istringstream fields(line.substr(11));
      int number = -1;
      std::string target;
      fields >> number >> target;
      if (number > 2) {
        EXPECT_FALSE(target.starts_with("socket:") || target.starts_with("pipe:")) << line;
      }
      if (number == 0) {
        EXPECT_EQ(target, "/dev/null");
      }
    }
  }
  EXPECT_EQ(ports, 1) << all;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "environment QUILLMOR_LAUNCHER_KEY=(43 characters)"), lines.end());
  // The quick-play address comes last.
  auto arguments = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("arguments: "); });
  ASSERT_NE(arguments, lines.end());
  EXPECT_TRUE(arguments->ends_with("--quickPlayMultiplayer play.demo.test:25565")) << *arguments;

  // Both streams in the launch log, in the order written, none overwritten.
  std::vector<std::string> streams;
  for (auto& line : launch_log()) {
    if (line.starts_with("stream ")) streams.push_back(line);
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    expected.push_back("stream stdout " + std::to_string(i));
    expected.push_back("stream stderr " + std::to_string(i));
  }
  EXPECT_EQ(streams, expected);

  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
  // Only the sign-in brought the window forward; the clean exit did not.
  EXPECT_EQ(occurrences(err, "host: window main: set_focus"), 1u) << err;
}

TEST_F(Play, ARefusedTicketAndACrashBringTheWindowBackWithTheirCodes) {
  auto host = signed_in_host();
  admin("POST", "/internal/faults",
        {{"service", "api"},
         {"path", "/v1/quillmor/game/tickets"},
         {"fault", "respond"},
         {"status", 403},
         {"json", {{"code", "no_access"}}}});
  host->send(std::string("1 ") + kPlay);
  ASSERT_EQ(host->answer("1"), "ok null");
  EXPECT_EQ(host->game_exited(), "3");
  admin("DELETE", "/internal/faults");

  launch_server("crash.demo.test");
  host->send(std::string("2 ") + kPlay);
  ASSERT_EQ(host->answer("2"), "ok null");
  EXPECT_EQ(host->game_exited(), "null");
  EXPECT_TRUE(host->window_operations("set_focus", 3));

  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
  // The sign-in and each bad exit brought the window forward: un-minimised, shown, focused.
  for (const char* operation : {"unminimize", "show", "set_focus"}) {
    EXPECT_EQ(occurrences(err, std::string("host: window main: ") + operation + "\n"), 3u) << operation << "\n" << err;
  }
}

TEST_F(Play, ACrashedRunIsListedAndSentOnceWithoutTheUsersNameOrHome) {
  // The JVM's fatal-error file shows USERNAME from the environment; the game's own user.name and
  // user.home come from the account database whatever the environment says.
  const std::string user = "alice-e2e";
  auto host = signed_in_host({"USER=" + user, "USERNAME=" + user});
  launch_server("crash.demo.test");
  host->send(std::string("1 ") + kPlay);
  ASSERT_EQ(host->answer("1"), "ok null");
  ASSERT_EQ(host->game_exited(), "null");

  host->send("2 crash_report_files");
  const std::string listed = host->answer("2");
  ASSERT_TRUE(listed.starts_with("ok [")) << listed;
  const Json files = Json::parse(listed.substr(3));
  ASSERT_EQ(files.size(), 4u) << files.dump();
  std::vector<std::string> names;
  for (const auto& file : files) {
    names.push_back(file["name"]);
    EXPECT_EQ(file.size(), 2u) << file.dump();
    EXPECT_GT(file["size"].get<std::uint64_t>(), 0u) << file.dump();
  }
  EXPECT_TRUE(names[0].starts_with("crash-reports/crash-") && names[0].ends_with("-client.txt")) << names[0];
  EXPECT_EQ(names[1], "logs/latest.log");
  EXPECT_TRUE(names[2].starts_with("hs_err_pid") && names[2].ends_with(".log")) << names[2];
  EXPECT_EQ(names[3], "launch.log");

  // What the game left names the user and the home, so that their absence below means something.
  const std::vector<fs::path> sources = {game_ / names[0], game_ / names[1], game_ / names[2],
                                         game_ / ".quillmor/logs/launch.log"};
  std::string raw;
  for (const auto& source : sources) raw += read_file(source);
  ASSERT_NE(raw.find(user), std::string::npos) << raw;
  ASSERT_NE(raw.find(home().string()), std::string::npos) << raw;

  host->send(R"(3 send_crash_report {"comment":"  hi \n"})");
  const std::string sent = host->answer("3");
  ASSERT_TRUE(sent.starts_with("ok \"")) << sent;
  const std::string id = Json::parse(sent.substr(3));
  const Json report = stored_report(id);
  const Json parts = {
      {{"name", "file"}, {"filename", "crash-report.zip"}, {"contentType", "application/zip"}},
      {{"name", "gameVersion"}, {"filename", nullptr}, {"contentType", nullptr}},
      {{"name", "modVersion"}, {"filename", nullptr}, {"contentType", nullptr}},
      {{"name", "launcher"}, {"filename", nullptr}, {"contentType", "application/json"}},
      {{"name", "comment"}, {"filename", nullptr}, {"contentType", nullptr}},
  };
  Json seen = Json::array();
  for (const auto& part : report["parts"]) {
    seen.push_back({{"name", part["name"]}, {"filename", part["filename"]}, {"contentType", part["contentType"]}});
  }
  EXPECT_EQ(seen, parts);
  const Json components = current_components();
  EXPECT_EQ(report["gameVersion"], components["minecraft"]);
  EXPECT_EQ(report["modVersion"], components["mod"]);
  EXPECT_EQ(report["launcher"], Json({{"version", bridge::app_manifest().version},
                                      {"os", std::string(platform::identity().os)},
                                      {"arch", std::string(platform::identity().arch)},
                                      {"channel", "stable"}}));
  EXPECT_EQ(report["comment"], "hi");

  // The archive holds the listed files, each without the user's name or home.
  const auto entries = stored_entries(id);
  std::vector<std::string> archived;
  for (const auto& [name, text] : entries.items()) {
    archived.push_back(name);
    const std::string content = text;
    EXPECT_EQ(content.find(user), std::string::npos) << name << ":\n" << content;
    EXPECT_EQ(content.find(home().string()), std::string::npos) << name << ":\n" << content;
  }
  EXPECT_EQ(archived, names);
  const std::string crash_report = entries.value(names[0], "");
  EXPECT_NE(crash_report.find("\nuser.name=~\n"), std::string::npos) << crash_report;
  EXPECT_NE(crash_report.find("\nuser.home=~\n"), std::string::npos) << crash_report;
  EXPECT_NE(crash_report.find("\nGame directory: ~/"), std::string::npos) << crash_report;
  const std::string fatal_error = entries.value(names[2], "");
  EXPECT_NE(fatal_error.find("\nUSERNAME=~\n"), std::string::npos) << fatal_error;

  host->send("4 crash_report_files");
  EXPECT_EQ(host->answer("4"), "ok null");
  host->send(R"(5 send_crash_report {"comment":null})");
  EXPECT_EQ(host->answer("5"), R"(err {"code":"crash_report_missing"})");

  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
}

TEST_F(Play, ALaunchThatFailsAtItsLogNoLongerOffersTheLastCrashedRun) {
  auto host = signed_in_host();
  launch_server("crash.demo.test");
  host->send(std::string("1 ") + kPlay);
  ASSERT_EQ(host->answer("1"), "ok null");
  ASSERT_EQ(host->game_exited(), "null");

  // The next launch gets as far as its log, which cannot be made.
  launch_server("play.demo.test");
  fs::remove_all(game_ / ".quillmor/logs");
  std::ofstream(game_ / ".quillmor/logs") << "in the way";
  host->send(std::string("2 ") + kPlay);
  EXPECT_EQ(host->answer("2"), R"(err {"code":"storage_unavailable"})");
  host->send("3 crash_report_files");
  EXPECT_EQ(host->answer("3"), "ok null");

  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
}

// A link at a folder of the launcher's own on the way to what play writes, replaces or removes,
// to an outside folder that holds entries of the same names (the launch log as a file, and as a
// folder with files in it): the game starts as ever, and nothing outside changes.
TEST_F(Play, ALinkAtAFolderOfTheLaunchersOwnNeverLeadsAWriteOrARemovalOutside) {
  auto host = signed_in_host();
  host->send(std::string("0 ") + kPlay);
  ASSERT_EQ(host->answer("0"), "ok null");
  ASSERT_EQ(host->game_exited(), "0");

  const fs::path outside = temp_.path() / "outside";
  const fs::path moved = temp_.path() / "moved-away";
  int call = 0;
  for (const char* linked : {".quillmor", ".quillmor/logs", ".quillmor/tmp", ".quillmor/natives"}) {
    for (bool log_is_a_folder : {false, true}) {
      SCOPED_TRACE(std::string(linked) + (log_is_a_folder ? ", the log a folder" : ", the log a file"));
      fs::remove_all(outside);
      fs::remove_all(moved);
      for (const char* log : {"launch.log", "logs/launch.log"}) {
        testing::write_file(log_is_a_folder ? outside / log / "inside" : outside / log, "not the launcher's");
      }
      for (const char* name : {"index.json", "index.json.tmp/inside", "tmp/precious", "natives/precious", "precious",
                               "runtime-archive", "runtime/bin/java"}) {
        testing::write_file(outside / name, "not the launcher's");
      }
      const auto before = testing::snapshot(outside);
      // The temporary folder is gone between preparations.
      if (fs::exists(fs::symlink_status(game_ / linked))) fs::rename(game_ / linked, moved);
      fs::create_directory_symlink(outside, game_ / linked);

      const std::string id = std::to_string(++call);
      host->send(id + " " + kPlay);
      ASSERT_EQ(host->answer(id), "ok null");
      EXPECT_EQ(host->game_exited(), "0");
      EXPECT_FALSE(fs::is_symlink(game_ / linked));
      EXPECT_NE(read_file(game_ / ".quillmor/logs/launch.log").find("stream stdout 1"), std::string::npos);
      EXPECT_EQ(testing::snapshot(outside), before);
    }
  }
  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
}

// Another account that can write the game folder exchanges a folder of the launcher's with a
// link to a folder of the user's elsewhere, for a few microseconds at a time, while play after
// play runs: a play may fail, but nothing outside ever changes, and once the swapping stops the
// next play starts the game with its log inside. Each play runs the game, so a folder's rounds
// are a test of their own.
class FolderSwappedDuringPlays : public Play, public ::testing::WithParamInterface<const char*> {};

TEST_P(FolderSwappedDuringPlays, NeverLeadsAWriteOrARemovalOutside) {
  const char* swapped = GetParam();
  auto host = signed_in_host();
  host->send(std::string("0 ") + kPlay);
  ASSERT_EQ(host->answer("0"), "ok null");
  ASSERT_EQ(host->game_exited(), "0");

  const fs::path outside = temp_.path() / "outside";
  for (const char* name : {"launch.log", "logs/launch.log", "index.json", "index.json.tmp/inside", "tmp/precious",
                           "natives/precious", "precious"}) {
    testing::write_file(outside / name, "not the launcher's");
  }
  const auto before = testing::snapshot(outside);
  int call = 0;
  {
    testing::FolderSwapper swapper(game_ / swapped, outside);
    for (int round = 0; round < 50; ++round) {
      const std::string id = std::to_string(++call);
      host->send(id + " " + kPlay);
      const std::string answer = host->answer(id);
      if (answer == "ok null") {
        ASSERT_EQ(host->game_exited(), "0");
      } else {
        ASSERT_EQ(answer, R"(err {"code":"storage_unavailable"})");
      }
      if (testing::snapshot(outside) != before) {
        ADD_FAILURE() << "the outside changed in round " << round;
        break;
      }
    }
    EXPECT_GT(swapper.swaps(), 0u);
  }
  const std::string id = std::to_string(++call);
  host->send(id + " " + kPlay);
  ASSERT_EQ(host->answer(id), "ok null");
  EXPECT_EQ(host->game_exited(), "0");
  EXPECT_NE(read_file(game_ / ".quillmor/logs/launch.log").find("stream stdout 1"), std::string::npos);
  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderSwappedDuringPlays, ::testing::Values(".quillmor", ".quillmor/logs"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name;
                           for (const char* c = param.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             if (*c == '/') name += '_';
                           }
                           return name;
                         });

TEST_F(Play, SigningOutStopsTheBrokerAndQuittingLeavesTheGameRunning) {
  if (!keyring_) GTEST_SKIP() << "no private keyring for the sign-out";
  auto host = signed_in_host();
  launch_server("wait.demo.test");
  host->send(std::string("1 ") + kPlay);
  ASSERT_EQ(host->answer("1"), "ok null");
  ASSERT_TRUE(wait_for([&] {
    auto lines = game_log();
    return std::find(lines.begin(), lines.end(), "waiting for demo-stop") != lines.end();
  })) << read_file(game_ / ".quillmor/logs/launch.log");
  auto port = broker_port();
  ASSERT_TRUE(port);
  EXPECT_FALSE(testing::refuses_connections(static_cast<std::uint16_t>(*port)));

  host->send(std::string("2 ") + kPlay);
  EXPECT_EQ(host->answer("2"), R"(err {"code":"game_running"})");

  host->send("3 sign_out");
  ASSERT_EQ(host->answer("3"), "ok null");
  EXPECT_TRUE(wait_for([&] { return testing::refuses_connections(static_cast<std::uint16_t>(*port)); }, 1s))
      << "the broker still listens after a second";

  // The game runs on: asked for another ticket, it finds the broker gone.
  auto unreachable = [&] {
    auto lines = game_log();
    return std::count_if(lines.begin(), lines.end(),
                         [](auto& l) { return l.starts_with("ticket: broker unreachable"); });
  };
  std::ofstream(game_ / "demo-ticket") << "";
  ASSERT_TRUE(wait_for([&] { return unreachable() == 1; }));

  // The launcher quits while the game runs: the game is not stopped, and nothing of the
  // launcher's state it leaves behind is touched.
  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
  for (auto& line : host->lines()) EXPECT_FALSE(line.starts_with("event ")) << line;
  std::ofstream(game_ / "demo-ticket") << "";
  EXPECT_TRUE(wait_for([&] { return unreachable() == 2; })) << "the game ended with the launcher";
  std::ofstream(game_ / "demo-stop") << "";
  EXPECT_TRUE(wait_for([&] {
    auto lines = game_log();
    return std::find(lines.begin(), lines.end(), "stop requested") != lines.end();
  }));
}

TEST_F(Play, FailuresEndInTheirCodesWithNothingLeftBehind) {
  auto host = signed_in_host();

  // A second play while the first is still preparing.
  admin("POST", "/internal/faults",
        {{"service", "cdn"}, {"path", "/v1/releases/*/files/*"}, {"fault", "stall"}, {"seconds", 3600}, {"times", 1}});
  host->send(std::string("1 ") + kPlay);
  ASSERT_TRUE(host->line_where([](const std::string& l) { return l.starts_with("1 progress "); }));
  host->send(std::string("2 ") + kPlay);
  EXPECT_EQ(host->answer("2"), R"(err {"code":"game_busy"})");
  host->send("3 cancel_install");
  EXPECT_EQ(host->answer("1"), R"(err {"code":"install_cancelled"})");
  admin("DELETE", "/internal/faults");

  // A launch answer whose host could carry more than a host.
  launch_server("bad_host.demo.test");
  host->send(std::string("4 ") + kPlay);
  EXPECT_EQ(host->answer("4"), R"(err {"code":"unexpected"})");
  // The broker closes its listener on its own strand just after the answer.
  EXPECT_TRUE(wait_for([&] { return listening_ports_of(host->pid()).empty(); }, 1s));
  launch_server("play.demo.test");

  // The log folder is a file: the broker started for this launch is gone again.
  fs::create_directories(game_ / ".quillmor");
  fs::remove_all(game_ / ".quillmor/logs");
  std::ofstream(game_ / ".quillmor/logs") << "in the way";
  host->send(std::string("5 ") + kPlay);
  EXPECT_EQ(host->answer("5"), R"(err {"code":"storage_unavailable"})");
  EXPECT_TRUE(wait_for([&] { return listening_ports_of(host->pid()).empty(); }, 1s));
  EXPECT_EQ(read_file(game_ / ".quillmor/logs"), "in the way");

  auto [status, err] = host->finish();
  EXPECT_EQ(status, 0) << err;
  for (auto& line : host->lines()) EXPECT_FALSE(line.starts_with("event ")) << line;
}

}  // namespace
}  // namespace quillmor
