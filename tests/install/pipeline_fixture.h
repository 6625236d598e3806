/*
 * Builds the test release and the harness around Installer::prepare. SetUp creates an HTTP client
 * that trusts the range server's CA, an Installer for the game folder that uses the server's
 * origin as its asset base, and a URL policy for that origin. publish then turns the three content
 * maps into a manifest and serves every file the manifest names. prepare runs one preparation on
 * the runtime and records each Progress under a mutex, and phases, last_record and total_requests
 * read back those records and the server's request logs. Tests may edit the maps or the manifest
 * and then call publish or prepare again.
 */
#pragma once
// A small release served by the test file server: two game files (and one for another
// processor), an asset index of three objects of which two share their bytes, and a tar.gz
// runtime of two files. The installer prepares a game folder from it.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/text/hex.h"
#include "http/client.h"
#include "install/download_fixture.h"
#include "install/files/hasher.h"
#include "install/files/verified_index.h"
#include "install/installer.h"
#include "install/progress.h"
#include "install/runtime/archives.h"
#include "release/schema.h"
#include "release/url_policy.h"
#include "support/files.h"
#include "support/range_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace quillmor::testing {

// Hex SHA-1 of the bytes, the name the asset index gives an object. Both the served route and
// object_path shard it by its first two characters.
inline std::string sha1_of(std::string_view bytes) {
  install::files::Hasher hasher(install::files::HashKind::Sha1);
  hasher.update(bytes);
  return hasher.finish();
}

// A phase as it started: its name and totals.
struct PhaseStart {
  install::Phase phase;
  std::uint64_t files;
  std::uint64_t bytes;
  friend bool operator==(const PhaseStart&, const PhaseStart&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const PhaseStart& start) {
  return out << install::name(start.phase) << "(" << start.files << ", " << start.bytes << ")";
}

class PipelineFixture : public ::testing::Test {
 protected:
  TempDir dir;
  const std::filesystem::path game = dir / "game";
  RangeServer server;
  async::Runtime runtime;
  std::shared_ptr<http::Client> client;
  std::unique_ptr<install::Installer> installer;
  std::optional<release::schema::UrlPolicy> policy;
  release::schema::ReleaseManifest manifest;

  // Game files by path, asset objects by name, runtime files by path inside the runtime.
  std::map<std::string, std::string> game_files{{"mods/quillmor.jar", random_bytes(40'000, 1)},
                                                {"libraries/lib.jar", random_bytes(90'000, 2)}};
  // The first and third objects come from the same length and seed and so have the same bytes and
  // hash: one object file under two names.
  std::map<std::string, std::string> objects{{"icons/a.png", random_bytes(3'000, 3)},
                                             {"minecraft/sounds/b.ogg", random_bytes(70'000, 4)},
                                             {"zz/copy-of-a.png", random_bytes(3'000, 3)}};
  std::map<std::string, std::string> runtime_files{{"bin/java", random_bytes(5'000, 5)},
                                                   {"lib/modules", random_bytes(120'000, 6)}};
  std::string asset_index;
  std::string runtime_archive;

  std::mutex records_mutex;
  std::vector<install::Progress> records;

  void SetUp() override {
    http::ClientOptions options;
    options.user_agent = "quillmor-tests";
    options.read_timeout = std::chrono::seconds(60);
    options.extra_ca_file = server.ca_file().string();
    auto created = http::Client::create(runtime.executor(), options);
    ASSERT_TRUE(created.ok()) << created.error().message;
    client = std::move(created).value();
    const std::string origin = server.url("");
    // The server's own origin is the asset base, so the object URLs the installer builds reach the
    // routes that publish serves.
    installer = std::make_unique<install::Installer>(client, game, install::InstallerOptions{origin, kRetryWait});
    auto made = release::schema::UrlPolicy::create(*url::Url::parse(origin), false);
    ASSERT_TRUE(made.ok());
    policy = std::move(made).value();
    publish();
  }

  void TearDown() override {
    installer.reset();
    client.reset();
  }

  // Builds the manifest from the contents above and serves everything it names.
  void publish() {
    // Resetting the manifest first means a second call, after a test edits the maps, keeps no
    // entries from the first call.
    manifest = {};
    manifest.release_id = "2024.05.01-3";
    manifest.components = {"1.20.1", "0.15.0", "0.90.0", "1.4.2", "17"};
    for (const auto& [path, bytes] : game_files) {
      // Each game file carries its SHA-256 and size. Unlike the entry below, it leaves the last
      // two fields empty.
      manifest.files.push_back({path, server.url("/files/" + path), text::sha256_hex(bytes), bytes.size(), {}, {}});
      server.serve("/files/" + path, Route(bytes));
    }
    // This entry is limited to x86_64 and is never served, while prepare runs for aarch64. The
    // cold install still succeeds, and the cleaning test removes a file at this path.
    manifest.files.push_back({"mods/intel-only.jar", server.url("/files/intel-only.jar"), std::string(64, 'a'), 1,
                              std::nullopt, std::vector<std::string>{"x86_64"}});

    nlohmann::json index{{"objects", nlohmann::json::object()}};
    for (const auto& [name, bytes] : objects) {
      const std::string hash = sha1_of(bytes);
      index["objects"][name] = {{"hash", hash}, {"size", bytes.size()}};
      // Objects are served by hash under a two-character shard folder, with no path prefix,
      // directly below the asset base.
      server.serve("/" + hash.substr(0, 2) + "/" + hash, Route(bytes));
    }
    asset_index = index.dump();
    // The asset index itself is checked by SHA-1 and size. Its id 5 gives the
    // assets/indexes/5.json path that the tests read under the game folder.
    manifest.assets = {"5", server.url("/indexes/5.json"), sha1_of(asset_index), asset_index.size()};
    server.serve("/indexes/5.json", Route(asset_index));

    TarBuilder tar;
    // Every entry sits under jdk/, which archive_prefix removes, so the files land under the
    // runtime root as runtime/bin/java and runtime/lib/modules.
    tar.directory("jdk/");
    release::schema::Runtime java;
    java.os = "macos";
    java.arch = "aarch64";
    for (const auto& [path, bytes] : runtime_files) {
      tar.file("jdk/" + path, bytes);
      // Only bin/java has the fourth field set to true. The cold install test expects that file to
      // end up with mode 0755 and lib/modules with 0644.
      java.files.push_back({path, text::sha256_hex(bytes), bytes.size(), path == "bin/java"});
    }
    // The hash and size the manifest gives are those of the gzip-compressed archive, not of the
    // tar inside it.
    runtime_archive = gzip(tar.bytes());
    java.url = server.url("/runtime.tar.gz");
    java.sha256 = text::sha256_hex(runtime_archive);
    java.size = runtime_archive.size();
    java.format = "tar.gz";
    java.archive_prefix = "jdk";
    java.root = "runtime";
    java.java = "bin/java";
    manifest.runtimes = {java};
    server.serve("/runtime.tar.gz", Route(runtime_archive));

    manifest.launch.main_class = "Main";
    manifest.launch.classpath = {"mods/quillmor.jar"};
    // Only these folders are cleaned: the cleaning test leaves a file under saves untouched.
    manifest.managed_dirs = {"mods", "libraries", "runtime"};
  }

  std::filesystem::path object_path(const std::string& name) const {
    const std::string hash = sha1_of(objects.at(name));
    // Objects are placed at assets/objects/<first two hex characters>/<full hash>, the same layout
    // the server uses.
    return game / "assets/objects" / hash.substr(0, 2) / hash;
  }

  // Installer::prepare on a task strand of its own, as a command runs it.
  Result<void> prepare(bool full_check, install::Reporter::Callback extra = {}) {
    {
      std::lock_guard lock(records_mutex);
      records.clear();
    }
    auto record = [this, extra](const install::Progress& p) {
      {
        std::lock_guard lock(records_mutex);
        records.push_back(p);
      }
      if (extra) extra(p);
    };
    // The task holds the platform by reference until it ends.
    const release::schema::Platform platform{"macos", "aarch64"};
    // The callback may run on a thread other than the test's, so records is only touched under
    // records_mutex.
    auto future = start(runtime, installer->prepare(manifest, *policy, platform, full_check, record));
    // Waits up to 120 s for the task's Result. An exception thrown inside the task reaches the
    // caller, as the throwing-receiver test expects.
    return finish(future, std::chrono::seconds(120), "the preparation");
  }

  // The phase starts of the last preparation, in order.
  std::vector<PhaseStart> phases() {
    std::lock_guard lock(records_mutex);
    std::vector<PhaseStart> out;
    const install::Progress* previous = nullptr;
    for (const auto& p : records) {
      // A record starts a phase when nothing is done yet and the previous record differs in phase
      // or totals, or showed progress. For example, a check with totals 1 followed by one with
      // totals all_targets() counts as two starts, while repeated zero-progress records with the
      // same phase and totals count once.
      const bool fresh = p.done_files == 0 && p.done_bytes == 0 &&
                         (previous == nullptr || previous->phase != p.phase || previous->total_files != p.total_files ||
                          previous->total_bytes != p.total_bytes || previous->done_files != 0 ||
                          previous->done_bytes != 0);
      if (fresh) out.push_back({p.phase, p.total_files, p.total_bytes});
      previous = &p;
    }
    return out;
  }

  install::Progress last_record() {
    std::lock_guard lock(records_mutex);
    // With no records, this returns a default Progress rather than failing.
    return records.empty() ? install::Progress{} : records.back();
  }

  std::size_t total_requests() const {
    // Sums the requests for every route publish serves. The x86_64-only file is never served and
    // is not counted.
    std::size_t n = server.requests("/indexes/5.json").size() + server.requests("/runtime.tar.gz").size();
    for (const auto& [path, bytes] : game_files) n += server.requests("/files/" + path).size();
    for (const auto& [name, bytes] : objects) {
      const std::string hash = sha1_of(bytes);
      n += server.requests("/" + hash.substr(0, 2) + "/" + hash).size();
    }
    return n;
  }

  install::files::VerifiedIndex saved_index() const { return install::files::VerifiedIndex::load(game); }

  // The number of targets the full check covers: game files, distinct objects, runtime files.
  std::uint64_t all_targets() const {
    // Equal object bytes collapse to one hash, so the default release gives 2 game files + 2
    // distinct objects + 2 runtime files = 6.
    std::set<std::string> hashes;
    for (const auto& [name, bytes] : objects) hashes.insert(sha1_of(bytes));
    return game_files.size() + hashes.size() + runtime_files.size();
  }
};

// Rewrites a file with other bytes of the same length and gives it back its modification time,
// so that only reading it shows the change.
inline void flip_keeping_time(const std::filesystem::path& path) {
  // The times are read before the rewrite, so the old modification time can be put back
  // afterwards.
  struct ::stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  std::string bytes = read_file(path);
  // An empty file has no middle byte to flip.
  ASSERT_FALSE(bytes.empty());
  // Inverting every bit of the middle byte keeps the length and is sure to change the content.
  bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
  write_file(path, bytes);
  // UTIME_OMIT leaves the access time as it is. The second entry restores the old modification
  // time, nanoseconds included, so any check of size and time sees no change.
  struct ::timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace quillmor::testing
