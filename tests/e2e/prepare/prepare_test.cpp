// prepare_game from outside: quillmor-host as a real process against the local services, with
// their fault rules and the publishing tool's hostile releases. These tests change the shared
// services (faults, publications) and so hold their lock; each puts them right afterwards.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/app_manifest.h"
#include "build_settings.h"
#include "install/files/hasher.h"
#include "platform/identity.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/local_services.h"
#include "support/other_user.h"
#include "support/paths.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChildOptions;
using testing::ChildProcess;

constexpr std::uint64_t kSpaceMargin = 209'715'200;

using testing::read_file;
using testing::write_file;

std::string digest(const fs::path& path, install::files::HashKind kind) {
  auto hashed = install::files::FileHasher().hash(path, kind);
  return hashed ? *hashed : "unreadable: " + hashed.error().message();
}

// Inverts one byte in the middle and gives the file back its size and modification time, so that
// only reading it can tell.
void flip_byte(const fs::path& path) {
  struct ::stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0) << path;
  std::string bytes = read_file(path);
  ASSERT_FALSE(bytes.empty()) << path;
  bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
  write_file(path, bytes);
  struct ::timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool applies(const Json& entry) {
  auto contains = [&](const char* key, const char* value) {
    if (!entry.contains(key) || entry[key].is_null()) return true;
    const auto& list = entry[key];
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  const auto platform = platform::identity();
  return contains("os", std::string(platform.os).c_str()) && contains("arch", std::string(platform.arch).c_str());
}

// One host line: the call id and what followed it.
struct HostLine {
  std::string id;
  std::string kind;  // "ok", "err", "progress"
  Json payload;
};

std::optional<HostLine> parse_line(const std::string& line) {
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  return HostLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                  Json::parse(line.substr(second + 1), nullptr, false)};
}

std::string prepare_call(const std::string& id, bool full_check) {
  return id + R"( prepare_game {"channel":"stable","fullCheck":)" + (full_check ? "true" : "false") +
         R"(,"onProgress":{"$channel":true}})" + "\n";
}

class PrepareGame : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = testing::LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    state_ = services_->state();
    use_data_home(home_.path());
    admin("POST", "/internal/reset");
  }

  void TearDown() override {
    if (!services_) return;
    admin("POST", "/internal/reset");
    if (published_) publish();  // the channel serves a good release again
  }

  void use_data_home(const fs::path& home) {
    data_home_ = home;
    app_data_ = home / bridge::app_manifest().identifier;
    game_ = app_data_ / "game";
  }

  void admin(const std::string& method, const std::string& path, const Json& body = nullptr) {
    std::vector<std::string> args = {"admin", method, path};
    if (!body.is_null()) args.push_back(body.dump());
    services_->run_tool(args);
  }
  void fault(const Json& rule) { admin("POST", "/internal/faults", rule); }

  // The next fetch of the "stable" pointer gets no answer for 3 s, long enough for a second call
  // to meet the preparation while it resolves the channel.
  void stall_next_channel_fetch() {
    fault({{"service", "cdn"},
           {"path", "/v1/channels/stable.json"},
           {"query", ""},
           {"fault", "stall"},
           {"before_head", true},
           {"seconds", 3},
           {"times", 1}});
  }

  // Publishes the demo release on "stable" into the running services' CDN.
  Json publish(const std::vector<std::string>& options = {}) {
    published_ = true;
    std::vector<std::string> args = {"publish", "--channel", "stable"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string output = services_->run_tool(args);
    return Json::parse(output.substr(output.rfind('{')), nullptr, false);
  }

  // The manifest the "stable" pointer names now.
  Json current_manifest() const {
    const Json pointer = Json::parse(read_file(state_ / "cdn/v1/channels/stable.json"));
    const std::string url = pointer["manifest"]["url"];
    const std::string path = url.substr(url.find("/v1/"));
    return Json::parse(read_file(state_ / "cdn" / path.substr(1)));
  }
  Json asset_index(const Json& manifest) const {
    const std::string url = manifest["assets"]["url"];
    return Json::parse(read_file(state_ / "cdn" / url.substr(url.find("/v1/") + 1)));
  }
  static const Json& runtime_of(const Json& manifest) {
    for (const auto& runtime : manifest["runtimes"]) {
      if (runtime["os"] == platform::identity().os && runtime["arch"] == platform::identity().arch) return runtime;
    }
    throw std::runtime_error("no runtime");
  }

  // Every file the manifest puts into the game folder, with its digest kind and hash.
  struct Expected {
    std::string path;
    install::files::HashKind kind;
    std::string hash;
    std::uint64_t size;
  };
  std::vector<Expected> expected_files(const Json& manifest) const {
    std::vector<Expected> out;
    for (const auto& file : manifest["files"]) {
      if (applies(file)) out.push_back({file["path"], install::files::HashKind::Sha256, file["sha256"], file["size"]});
    }
    out.push_back({"assets/indexes/" + manifest["assets"]["id"].get<std::string>() + ".json",
                   install::files::HashKind::Sha1, manifest["assets"]["sha1"], manifest["assets"]["size"]});
    std::set<std::string> seen;
    const Json index = asset_index(manifest);
    for (const auto& [name, object] : index["objects"].items()) {
      const std::string hash = object["hash"];
      if (seen.insert(hash).second) {
        out.push_back(
            {"assets/objects/" + hash.substr(0, 2) + "/" + hash, install::files::HashKind::Sha1, hash, object["size"]});
      }
    }
    const Json& runtime = runtime_of(manifest);
    for (const auto& file : runtime["files"]) {
      out.push_back({runtime["root"].get<std::string>() + "/" + file["path"].get<std::string>(),
                     install::files::HashKind::Sha256, file["sha256"], file["size"]});
    }
    return out;
  }

  // The paths of the listed files that do not hold what the manifest says.
  std::vector<std::string> wrong_files(const Json& manifest) const {
    std::vector<std::string> wrong;
    for (const auto& file : expected_files(manifest)) {
      if (digest(game_ / file.path, file.kind) != file.hash) wrong.push_back(file.path);
    }
    return wrong;
  }

  // Every file below the game folder (its launcher folder aside) with its SHA-256.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    if (!fs::exists(game_)) return out;
    for (auto it = fs::recursive_directory_iterator(game_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), game_).string();
      if (relative.starts_with(".quillmor")) continue;
      out[relative] = it->is_symlink()     ? "link"
                      : it->is_directory() ? "folder"
                                           : digest(it->path(), install::files::HashKind::Sha256);
    }
    return out;
  }

  ChildOptions host_options() const {
    if (as_other_user_) {
      // The launcher of a user whom permissions stop, as the superuser they never do.
      return ChildOptions{
          "/usr/bin/setpriv",
          {"--reuid=" + std::to_string(testing::kOtherUser), "--regid=" + std::to_string(testing::kOtherGroup),
           "--clear-groups", "--", testing::helper_program("quillmor-host").string()},
          testing::environment_with({"XDG_DATA_HOME=" + data_home_.string(), "HOME=" + data_home_.string()}),
          std::nullopt};
    }
    return ChildOptions{testing::helper_program("quillmor-host"),
                        {},
                        testing::environment_with({"XDG_DATA_HOME=" + data_home_.string()}),
                        std::nullopt};
  }

  // Runs the host on `input` to its end: the lines of each call id.
  std::map<std::string, std::vector<HostLine>> host(const std::string& input) {
    auto finished = testing::run_to_end(host_options(), input);
    EXPECT_EQ(finished.status, 0) << finished.err;
    last_err_ = finished.err;
    std::map<std::string, std::vector<HostLine>> out;
    std::istringstream lines(finished.out);
    for (std::string line; std::getline(lines, line);) {
      if (auto parsed = parse_line(line)) out[parsed->id].push_back(*parsed);
    }
    return out;
  }

  // The one answer of call `id` ("ok ..." or "err ...").
  static HostLine answer(const std::map<std::string, std::vector<HostLine>>& lines, const std::string& id) {
    for (const auto& line : lines.at(id)) {
      if (line.kind != "progress") return line;
    }
    ADD_FAILURE() << "call " << id << " was not answered";
    return {};
  }

  std::string code_of(const std::map<std::string, std::vector<HostLine>>& lines, const std::string& id) {
    const HostLine line = answer(lines, id);
    if (line.kind == "ok") return "ok";
    return line.payload.is_object() ? line.payload.value("code", "?") : line.payload.dump();
  }

  // One preparation through the host; its code ("ok" for success).
  std::string prepare(bool full_check = true) { return code_of(host(prepare_call("1", full_check)), "1"); }

  // The request log from line `from` on, as records.
  std::vector<Json> requests(std::size_t from = 0) const {
    auto log = services_->request_log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())));
    return log;
  }
  std::size_t requests_so_far() const { return requests().size(); }
  static std::size_t gets_of(const std::vector<Json>& log, const std::string& suffix) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Json& r) {
      return r.value("service", "") == "cdn" && r.value("method", "") == "GET" && r.value("path", "").ends_with(suffix);
    }));
  }
  static std::size_t gets_below(const std::vector<Json>& log, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Json& r) {
      return r.value("service", "") == "cdn" && r.value("method", "") == "GET" &&
             r.value("path", "").starts_with(prefix);
    }));
  }

  // Leftovers of an interrupted preparation: part files and the staging folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    if (fs::exists(game_ / ".quillmor/tmp")) out.push_back(".quillmor/tmp");
    for (auto it = fs::recursive_directory_iterator(game_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().extension() == ".part") out.push_back(it->path().string());
    }
    return out;
  }

  std::optional<testing::LocalServices> services_;
  fs::path state_;
  testing::TempDir home_;
  fs::path data_home_, app_data_, game_;
  std::string last_err_;
  bool published_ = false;
  // Whether the host runs as the other user, on a data home of that user's.
  bool as_other_user_ = false;
};

TEST_F(PrepareGame, InstallsTheReleaseThroughTheHostWithItsPhasesAndAnswersReleaseInfo) {
  const Json manifest = current_manifest();
  auto lines = host(prepare_call("1", true));
  const HostLine done = answer(lines, "1");
  ASSERT_EQ(done.kind, "ok") << done.payload.dump() << last_err_;
  EXPECT_EQ(done.payload.dump(),
            Json({{"releaseId", manifest["releaseId"]}, {"components", manifest["components"]}}).dump())
      << "keys in their order";
  std::vector<std::string> phases;
  for (const auto& line : lines["1"]) {
    if (line.kind == "progress" && (phases.empty() || phases.back() != line.payload["phase"].get<std::string>())) {
      phases.push_back(line.payload["phase"].get<std::string>());
    }
  }
  EXPECT_EQ(phases,
            (std::vector<std::string>{"cleaning", "checking", "downloading", "checking", "downloading", "extracting"}));
  EXPECT_TRUE(wrong_files(manifest).empty());
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::exists(game_ / ".quillmor/index.json"));
}

TEST_F(PrepareGame, EveryRequestOfTheLauncherNamesItsOwnPlatform) {
  publish();
  const std::size_t before = requests_so_far();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  const auto platform = platform::identity();
#if defined(__linux__) && defined(__x86_64__)
  ASSERT_EQ(std::string(platform.os) + "; " + std::string(platform.arch), "linux; x86_64");
#endif
  const std::string expected = "Quillmor-Launcher/" + std::string(build::settings().version) + " (" +
                               std::string(platform.os) + "; " + std::string(platform.arch) + ")";
  std::size_t launcher_requests = 0;
  for (const Json& entry : requests(before)) {
    // Other tests share the services; only a launcher names itself this way.
    const std::string agent = entry.contains("headers") ? entry["headers"].value("user-agent", "") : "";
    if (!agent.starts_with("Quillmor-Launcher/")) continue;
    ++launcher_requests;
    EXPECT_EQ(agent, expected) << entry.dump();
  }
  EXPECT_GT(launcher_requests, 0u);
}

TEST_F(PrepareGame, AKilledColdInstallCompletesOnTheNextRunWithoutFetchingPlacedFilesAgain) {
  const Json manifest = current_manifest();
  // The runtime archive, fetched last, comes slowly: the kill lands while it arrives.
  fault({{"service", "cdn"}, {"path", "/v1/releases/*/runtime/*"}, {"fault", "throttle"}, {"rate", 1'000'000}});
  {
    ChildProcess launcher(host_options());
    launcher.write(prepare_call("1", true));
    bool archive_arriving = false;
    while (auto line = launcher.read_line()) {
      auto parsed = parse_line(*line);
      if (!parsed || parsed->kind != "progress") continue;
      const Json& p = parsed->payload;
      if (p["phase"] == "downloading" && p["totalFiles"] > 1 && p["doneFiles"] == p["totalFiles"].get<int>() - 1 &&
          p["doneBytes"] > 0) {
        archive_arriving = true;
        break;
      }
    }
    ASSERT_TRUE(archive_arriving);
    launcher.kill(SIGKILL);
    launcher.wait();
  }
  admin("DELETE", "/internal/faults");
  // Game files and asset objects are in place; the archive was not.
  std::vector<std::string> placed;
  for (const auto& file : expected_files(manifest)) {
    if (!file.path.starts_with(runtime_of(manifest)["root"].get<std::string>()) &&
        digest(game_ / file.path, file.kind) == file.hash) {
      placed.push_back(file.path);
    }
  }
  ASSERT_FALSE(placed.empty());

  const std::size_t mark = requests_so_far();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  const auto log = requests(mark);
  EXPECT_EQ(gets_below(log, "/v1/releases/" + manifest["releaseId"].get<std::string>() + "/files/"), 0u);
  for (const auto& path : placed) {
    if (path.starts_with("assets/objects/")) {
      EXPECT_EQ(gets_of(log, path.substr(path.rfind('/'))), 0u) << path;
    }
  }
  EXPECT_EQ(gets_below(log, "/v1/releases/" + manifest["releaseId"].get<std::string>() + "/runtime/"), 1u);
  EXPECT_TRUE(wrong_files(manifest).empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PrepareGame, AFullCheckRepairsEachFlippedByteAndAWarmOneTheGameAndRuntimeFiles) {
  const Json manifest = current_manifest();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  const auto files = expected_files(manifest);
  const std::string game_file = files.front().path;
  const std::string root = runtime_of(manifest)["root"];
  const auto object =
      std::find_if(files.begin(), files.end(), [](const Expected& f) { return f.path.starts_with("assets/objects/"); });
  const auto runtime_file = std::find_if(
      files.begin(), files.end(), [&](const Expected& f) { return f.path.starts_with(root + "/") && f.size > 0; });
  ASSERT_NE(object, files.end());
  ASSERT_NE(runtime_file, files.end());
  const std::string release = manifest["releaseId"];
  auto flip_all = [&] {
    flip_byte(game_ / game_file);
    flip_byte(game_ / object->path);
    flip_byte(game_ / runtime_file->path);
  };

  flip_all();
  std::size_t mark = requests_so_far();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  auto log = requests(mark);
  EXPECT_EQ(wrong_files(manifest), std::vector<std::string>{});
  EXPECT_EQ(gets_below(log, "/v1/releases/" + release + "/files/"), 1u);
  EXPECT_EQ(gets_of(log, "/" + object->hash), 1u);
  EXPECT_EQ(gets_below(log, "/v1/releases/" + release + "/runtime/"), 1u) << "the runtime comes as one archive";

  flip_all();
  mark = requests_so_far();
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  log = requests(mark);
  // The warm check hashes game and runtime files; the asset object, unchanged in size and time,
  // is trusted from the verified index.
  EXPECT_EQ(wrong_files(manifest), std::vector<std::string>{object->path});
  EXPECT_EQ(gets_below(log, "/v1/releases/" + release + "/files/"), 1u);
  EXPECT_EQ(gets_below(log, "/v1/releases/" + release + "/runtime/"), 1u);
  EXPECT_EQ(gets_of(log, "/" + object->hash), 0u);
}

// A folder of the launcher's that its owner may enter and write in but not list (0300) is worked
// through as any other: what is taken out of it needs only passing through and writing.
TEST_F(PrepareGame, ALauncherFolderItsOwnerMayEnterAndWriteButNotListIsWorkedThroughAsAnyOther) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "only the superuser can act as another user";
  const Json manifest = current_manifest();
  const std::string root = runtime_of(manifest)["root"];
  testing::give_to_other_user(data_home_);
  as_other_user_ = true;
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  const std::string game_file = expected_files(manifest).front().path;
  struct Case {
    const char* what;
    std::string unlisted;
    std::function<void()> spoil;
    bool full_check;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"a stale temporary folder in .quillmor", ".quillmor",
       [&] { write_file(game_ / ".quillmor/tmp/stale/part", "left by a killed run"); }, false,
       [&] { EXPECT_FALSE(fs::exists(game_ / ".quillmor/tmp")); }},
      {"a repair in .quillmor", ".quillmor",
       [&] {
         flip_byte(game_ / game_file);
         fs::remove(game_ / ".quillmor/index.json");
       },
       true, [&] { EXPECT_TRUE(fs::is_regular_file(game_ / ".quillmor/index.json")); }},
      {"a lost java in runtime", "runtime", [&] { fs::remove(game_ / root / "bin/java"); }, false, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    testing::give_to_other_user(game_);
    fs::permissions(game_ / c.unlisted, fs::perms(0300));
    const std::string code = prepare(c.full_check);
    fs::permissions(game_ / c.unlisted, fs::perms(0755));
    EXPECT_EQ(code, "ok") << last_err_;
    EXPECT_EQ(wrong_files(manifest), std::vector<std::string>{});
    c.check();
  }
}

TEST_F(PrepareGame, ASmallVolumeGivesDiskSpaceLowWithTrueNumbersBeforeAnyDownload) {
  auto volume = testing::SmallVolume::mount(4 * 1024 * 1024);
  if (!volume) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  use_data_home(volume->path());
  const Json manifest = current_manifest();
  std::uint64_t needed = kSpaceMargin;
  for (const auto& file : expected_files(manifest)) {
    if (!file.path.starts_with("assets/indexes/")) needed += file.size;  // fetched before the check
  }
  needed += runtime_of(manifest)["size"].get<std::uint64_t>();

  const std::size_t mark = requests_so_far();
  auto lines = host(prepare_call("1", true));
  const HostLine done = answer(lines, "1");
  ASSERT_EQ(done.kind, "err");
  EXPECT_EQ(done.payload["code"], "disk_space_low");
  EXPECT_EQ(done.payload["details"]["neededBytes"], needed);
  const std::uint64_t free_bytes = done.payload["details"]["freeBytes"];
  // Only the verified index was written after the check.
  const std::uint64_t free_after = fs::space(volume->path()).available;
  EXPECT_GE(free_bytes, free_after);
  EXPECT_LE(free_bytes, free_after + 64 * 1024);
  EXPECT_LE(free_bytes, 4u * 1024 * 1024);
  const auto log = requests(mark);
  EXPECT_EQ(gets_below(log, "/v1/releases/" + manifest["releaseId"].get<std::string>() + "/files/"), 0u);
  EXPECT_EQ(gets_below(log, "/v1/releases/" + manifest["releaseId"].get<std::string>() + "/runtime/"), 0u);
}

TEST_F(PrepareGame, AVolumeThatFillsUpMidwayGivesDiskFullAndGoodFilesStayGood) {
  auto volume = testing::SmallVolume::mount(400u * 1024 * 1024);
  if (!volume) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  use_data_home(volume->path());
  const Json manifest = current_manifest();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  // One runtime file wrong: the whole runtime is fetched again, slowly, and the volume fills up
  // while its archive arrives.
  const std::string root = runtime_of(manifest)["root"];
  const auto files = expected_files(manifest);
  const auto runtime_file = std::find_if(
      files.begin(), files.end(), [&](const Expected& f) { return f.path.starts_with(root + "/") && f.size > 0; });
  flip_byte(game_ / runtime_file->path);
  const auto before = snapshot();
  fault({{"service", "cdn"}, {"path", "/v1/releases/*/runtime/*"}, {"fault", "throttle"}, {"rate", 1'000'000}});

  ChildProcess launcher(host_options());
  launcher.write(prepare_call("1", true));
  launcher.close_stdin();
  std::optional<HostLine> done;
  bool filled = false;
  while (auto line = launcher.read_line()) {
    auto parsed = parse_line(*line);
    if (!parsed) continue;
    if (parsed->kind != "progress") {
      done = parsed;
      break;
    }
    if (!filled && parsed->payload["phase"] == "downloading" && parsed->payload["doneBytes"] > 0) {
      // Takes every free byte: the next piece of the archive no longer fits.
      std::ofstream filler(volume->path() / "filler", std::ios::binary);
      const std::string block(1 << 20, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
      filled = true;
    }
  }
  launcher.wait();
  ASSERT_TRUE(filled);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->kind, "err");
  EXPECT_EQ(done->payload.value("code", ""), "disk_full");
  EXPECT_EQ(snapshot(), before) << "nothing that was there was replaced";

  fs::remove(volume->path() / "filler");
  admin("DELETE", "/internal/faults");
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  EXPECT_TRUE(wrong_files(manifest).empty());
}

TEST_F(PrepareGame, ASecondPreparationMeetsGameBusyAtOnce) {
  stall_next_channel_fetch();
  auto lines = host(prepare_call("1", true) + "wait 500\n" + prepare_call("2", true));
  EXPECT_EQ(code_of(lines, "2"), "game_busy");
  EXPECT_EQ(code_of(lines, "1"), "ok") << last_err_;
}

TEST_F(PrepareGame, ACancelDuringTheManifestFetchEndsWithInstallCancelledAndWritesNothing) {
  stall_next_channel_fetch();
  // A cancel pressed before the preparation is forgotten; the one during the fetch is not.
  auto lines = host("0 cancel_install\n" + prepare_call("1", true) + "wait 500\n2 cancel_install\n");
  EXPECT_EQ(code_of(lines, "2"), "ok");
  EXPECT_EQ(code_of(lines, "1"), "install_cancelled");
  EXPECT_FALSE(fs::exists(game_));
}

// The codes of preparations made one after the other in one host process, each call sent once
// the one before it has answered.
std::vector<std::string> sequential_codes(const ChildOptions& options, int calls) {
  ChildProcess launcher(options);
  std::vector<std::string> codes;
  for (int i = 1; i <= calls; ++i) {
    const std::string id = std::to_string(i);
    launcher.write(prepare_call(id, false));
    std::string code = "no answer";
    while (auto line = launcher.read_line()) {
      auto parsed = parse_line(*line);
      if (!parsed || parsed->id != id || parsed->kind == "progress") continue;
      code = parsed->kind == "ok" ? "ok" : parsed->payload.value("code", parsed->payload.dump());
      break;
    }
    codes.push_back(code);
    if (code == "no answer") break;
  }
  launcher.close_stdin();
  launcher.wait();
  return codes;
}

TEST_F(PrepareGame, ALinkAtAStateFilesTemporaryNameIsReplacedAndItsTargetLeftAlone) {
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  const fs::path outside = data_home_ / "outside.txt";
  write_file(outside, "outside");
  fs::create_symlink(outside, game_ / ".quillmor/index.json.tmp");
  fs::create_symlink(outside, app_data_ / "channels.json.tmp");
  // An index that holds nothing must be written again; one that is already right would be left
  // as it is, with nothing written at its temporary name.
  write_file(game_ / ".quillmor/index.json", "{}");
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  EXPECT_EQ(read_file(outside), "outside");
  for (const fs::path& state : {game_ / ".quillmor/index.json", app_data_ / "channels.json"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state))) << state;
    EXPECT_FALSE(fs::exists(fs::symlink_status(state.string() + ".tmp"))) << state;
  }
  EXPECT_FALSE(Json::parse(read_file(game_ / ".quillmor/index.json"), nullptr, false).is_discarded());
}

TEST_F(PrepareGame, AFifoAtAStateFileNeverHoldsAPreparationOrTheNextOne) {
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  // Nobody ever writes into these FIFOs: a read that waited for a writer would never return.
  const fs::path index = game_ / ".quillmor/index.json";
  fs::remove(index);
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  EXPECT_EQ(sequential_codes(host_options(), 2), (std::vector<std::string>{"ok", "ok"}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(index))) << "the cache is replaced by the save";

  const fs::path channels = app_data_ / "channels.json";
  fs::remove(channels);
  ASSERT_EQ(::mkfifo(channels.c_str(), 0600), 0);
  EXPECT_EQ(sequential_codes(host_options(), 2),
            (std::vector<std::string>{"storage_unavailable", "storage_unavailable"}));
}

TEST_F(PrepareGame, AFolderAtTheIndexIsReplacedByARegularIndex) {
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  const fs::path index = game_ / ".quillmor/index.json";
  fs::remove(index);
  fs::create_directories(index / "inner");
  write_file(index / "inner/file", "x");
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(index)));
  EXPECT_FALSE(fs::exists(game_ / ".quillmor/index.json.tmp"));
  // And it is trusted by the next run: nothing is read again to answer.
  ASSERT_EQ(prepare(false), "ok") << last_err_;
}

TEST_F(PrepareGame, ALinkedAssetFolderIsReplacedAndTheRunThatAnswersOkLeavesEveryObject) {
  const Json manifest = current_manifest();
  ASSERT_EQ(prepare(false), "ok") << last_err_;
  // The folder of all asset objects becomes a link to a copy outside the game folder from
  // which one object is gone.
  const fs::path folder = game_ / "assets/objects";
  const fs::path outside = data_home_ / "outside-objects";
  fs::copy(folder, outside, fs::copy_options::recursive);
  fs::remove_all(folder);
  fs::create_directory_symlink(outside, folder);
  const fs::path first_shard = fs::directory_iterator(outside)->path();
  fs::remove(fs::directory_iterator(first_shard)->path());
  const auto left_outside =
      std::distance(fs::recursive_directory_iterator(outside), fs::recursive_directory_iterator());

  ASSERT_EQ(prepare(false), "ok") << last_err_;
  EXPECT_FALSE(fs::is_symlink(folder));
  EXPECT_EQ(wrong_files(manifest), std::vector<std::string>{});
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside), fs::recursive_directory_iterator()), left_outside)
      << "the link's target stays";
}

// Each trial its own test, so that every one has the whole time-out of a test.
class TwoHosts : public PrepareGame, public ::testing::WithParamInterface<int> {};

TEST_P(TwoHosts, OnOneFreshFolderGiveOneCompleteInstallAndOneGameBusy) {
  const Json manifest = current_manifest();
  std::vector<std::string> codes;
  {
    ChildProcess first(host_options());
    ChildProcess second(host_options());
    first.write(prepare_call("1", true));
    second.write(prepare_call("1", true));
    for (ChildProcess* host : {&first, &second}) {
      std::string code = "no answer";
      while (auto line = host->read_line()) {
        auto parsed = parse_line(*line);
        if (!parsed || parsed->kind == "progress") continue;
        code = parsed->kind == "ok" ? "ok" : parsed->payload.value("code", parsed->payload.dump());
        break;
      }
      codes.push_back(code);
      host->close_stdin();
    }
    first.wait();
    second.wait();
  }
  std::sort(codes.begin(), codes.end());
  ASSERT_EQ(codes, (std::vector<std::string>{"game_busy", "ok"}));
  EXPECT_EQ(wrong_files(manifest), std::vector<std::string>{});
  // A full check after it finds everything in place and downloads nothing.
  const std::size_t before = requests_so_far();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  const auto log = requests(before);
  EXPECT_EQ(gets_below(log, "/v1/releases/"), gets_of(log, "/manifest.json")) << "only the manifest is fetched";
}

INSTANTIATE_TEST_SUITE_P(Trials, TwoHosts, ::testing::Range(0, 20));

struct Hostile {
  std::string mode;
  std::string code;
  // Refused before the pointer is recorded; the others are accepted and fail in the install.
  bool refused_by_the_release_source;
  friend void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.mode; }
};

class HostileRelease : public PrepareGame, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileRelease, EndsInItsOwnCodeAndChangesNoFileOfTheGame) {
  const Hostile& hostile = GetParam();
  publish();
  ASSERT_EQ(prepare(true), "ok") << last_err_;
  if (hostile.mode.starts_with("hostile-runtime")) {
    // Only a runtime that must be installed again is unpacked.
    const Json manifest = current_manifest();
    const Json& runtime = runtime_of(manifest);
    flip_byte(game_ / runtime["root"].get<std::string>() / runtime["files"][0]["path"].get<std::string>());
  }
  const auto before = snapshot();
  const std::string channels_before = read_file(app_data_ / "channels.json");

  publish({"--bad", hostile.mode});
  EXPECT_EQ(prepare(true), hostile.code) << last_err_;

  EXPECT_EQ(snapshot(), before);
  if (hostile.refused_by_the_release_source) {
    EXPECT_EQ(read_file(app_data_ / "channels.json"), channels_before);
  }
  // Nowhere in the data home (the launcher's own folders included) did an entry that climbs out
  // of the runtime land.
  for (const auto& entry : fs::recursive_directory_iterator(data_home_)) {
    EXPECT_NE(entry.path().filename(), "escaped.txt") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileRelease,
                         ::testing::Values(Hostile{"wrong-hash", "download_corrupted", false},
                                           Hostile{"wrong-size", "download_corrupted", false},
                                           Hostile{"unsigned", "manifest_signature_invalid", true},
                                           Hostile{"other-key", "manifest_signature_invalid", true},
                                           Hostile{"older-sequence", "manifest_rollback", true},
                                           Hostile{"other-environment", "manifest_invalid", true},
                                           Hostile{"invalid-manifest", "manifest_invalid", true},
                                           // Refused at validation: the installed assets stay.
                                           Hostile{"runtime-over-assets", "manifest_invalid", true},
                                           Hostile{"hostile-runtime", "manifest_invalid", false},
                                           Hostile{"hostile-runtime-traversal", "manifest_invalid", false},
                                           // Signed and sound, but only for Apple silicon.
                                           Hostile{"macos-only-runtime", "platform_unsupported", true}),
                         [](const ::testing::TestParamInfo<Hostile>& param) {
                           std::string name = param.param.mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quillmor
