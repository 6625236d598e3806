/*
 * Tests Installer::download_all, which fetches a list of targets through the fixture's transfer
 * into the game directory and records each one in a VerifiedIndex. The fixture supplies a local
 * server with per-route faults, pause and cancel flags, a progress reporter, and helpers that
 * either run the task to completion or start it and finish it later. The tests check that at most
 * eight downloads run at once and that a pause keeps partial files and resumes them with a Range
 * request. They also check that the first failure or a cancel ends the batch, and that an empty
 * list succeeds.
 */
#include "install/download_all.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/download_fixture.h"
#include "install/files/game_dir.h"
#include "install/files/hasher.h"
#include "install/installer.h"
#include "support/files.h"

namespace quillmor::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmor::testing::Fault;
using quillmor::testing::Route;
using testing::random_bytes;
using testing::read_file;
using testing::wait_for;

class DownloadAll : public testing::DownloadFixture {
 protected:
  files::VerifiedIndex index;

  // Hashes the body with the chosen kind, so the target's expected hash matches what the server
  // serves at URL "/<name>". The file is placed at "objects/<name>".
  Target target(const std::string& name, const std::string& body, files::HashKind kind = files::HashKind::Sha1) {
    files::Hasher hasher(kind);
    hasher.update(body);
    return Target{kind, hasher.finish(), "objects/" + name, url("/" + name), body.size(), true};
  }
};

TEST_F(DownloadAll, DownloadsEveryTargetAtMostEightAtATimeAndIndexesThem) {
  std::vector<Target> targets;
  std::vector<std::string> bodies;
  // Body i has 200,000 + 1,000·i bytes, drawn from seed 100 + i. Hash kinds alternate between
  // SHA-256 and SHA-1 by the parity of i.
  for (int i = 0; i < 24; ++i) {
    bodies.push_back(random_bytes(200'000 + 1000 * i, 100 + i));
    server.serve("/o" + std::to_string(i), Route{bodies.back()});
    targets.push_back(
        target("o" + std::to_string(i), bodies.back(), i % 2 ? files::HashKind::Sha1 : files::HashKind::Sha256));
  }
  // The stale entry for "objects/o3" must be replaced, and "unrelated" must survive untouched. The
  // index therefore ends with 24 + 1 = 25 entries.
  index.files["objects/o3"] = files::IndexEntry{1, 1, "stale"};
  index.files["unrelated"] = files::IndexEntry{2, 2, "kept"};
  reporter.phase(Phase::Downloading, targets.size(), kPhaseBytes);

  auto result = run(Installer::download_all(*transfer, targets, index));
  ASSERT_TRUE(result.ok()) << result.error().code();

  EXPECT_LE(server.peak_concurrent(), 8u);
  EXPECT_EQ(index.files.size(), targets.size() + 1);
  EXPECT_EQ(index.files.at("unrelated"), (files::IndexEntry{2, 2, "kept"}));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const fs::path placed = files::resolve(game, targets[i].path);
    EXPECT_EQ(read_file(placed), bodies[i]);
    // Each entry holds the size, the modification time in nanoseconds and the hash of the placed
    // file.
    EXPECT_EQ(index.files.at(targets[i].path),
              (files::IndexEntry{bodies[i].size(), testing::modification_ns(placed), targets[i].hash}));
  }
  EXPECT_EQ(reporter.current().done_files, targets.size());
  std::uint64_t total = 0;
  for (const auto& b : bodies) total += b.size();
  EXPECT_EQ(reporter.current().done_bytes, total);
  EXPECT_TRUE(part_files().empty());
}

TEST_F(DownloadAll, APauseWithEightInFlightKeepsEveryPartAndUsesNoAttempt) {
  std::vector<Target> targets;
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i) {
    bodies.push_back(random_bytes(100'000, 200 + i));
    // The first answer sends 30,000 bytes and then stalls until the client goes away.
    server.serve("/p" + std::to_string(i), Route{bodies.back(), {Fault::StallAfter}, false, 30'000});
    targets.push_back(target("p" + std::to_string(i), bodies.back()));
  }
  reporter.phase(Phase::Downloading, targets.size(), kPhaseBytes);
  ::testing::internal::CaptureStderr();
  auto running = start(Installer::download_all(*transfer, targets, index));
  // Each of the eight routes stops after 30,000 bytes, so 240,000 done bytes means all eight are
  // in flight and stalled.
  ASSERT_TRUE(wait_for([&] { return done_bytes() == 8 * 30'000u; }));
  pause.set(true);
  ASSERT_TRUE(wait_for([&] {
    for (int i = 0; i < 8; ++i) {
      // The pause must drop each connection exactly once.
      if (server.hung_up("/p" + std::to_string(i)) != 1) return false;
    }
    return true;
  }));
  // One part file per target survives the pause, and no progress is lost.
  EXPECT_EQ(part_files().size(), 8u);
  EXPECT_EQ(done_bytes(), 8 * 30'000u);
  pause.set(false);

  auto result = finish(running);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no attempt failed
  ASSERT_TRUE(result.ok()) << result.error().code();
  EXPECT_EQ(done_bytes(), 8 * 100'000u);
  EXPECT_EQ(reporter.current().done_files, 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_file(files::resolve(game, targets[i].path)), bodies[i]);
    std::vector<std::optional<std::string>> ranges;
    for (const auto& r : server.requests("/p" + std::to_string(i))) ranges.push_back(r.range);
    // Each target is requested twice: first whole, then resumed from byte 30,000.
    EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{std::nullopt, "bytes=30000-"}));
  }
  EXPECT_TRUE(part_files().empty());
}

TEST_F(DownloadAll, EmptyListSucceedsAtOnce) {
  auto result = run(Installer::download_all(*transfer, {}, index));
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(index.files.empty());
}

TEST_F(DownloadAll, FirstFailureEndsTheBatchWithoutWaitingForTheOthers) {
  std::vector<Target> targets;
  // Seven downloads that would wait for ever, one that fails only after three attempts...
  for (int i = 0; i < 6; ++i) {
    server.serve("/silent" + std::to_string(i), Route{"s", {Fault::Silent}, true});
    targets.push_back(target("silent" + std::to_string(i), "s"));
  }
  server.serve("/broken", Route{"b", {Fault::Status}, true});
  targets.push_back(target("broken", "b"));
  // ...one that fails at once, and more that must never start.
  Target no_url = target("no-url", "n");
  // With its URL removed, this target fails without sending a request. The six silent targets,
  // "broken" and this one fill the eight slots, so a "later" target could start only after one of
  // them frees a slot.
  no_url.url.reset();
  targets.push_back(no_url);
  for (int i = 0; i < 5; ++i) {
    server.serve("/later" + std::to_string(i), Route{"l"});
    targets.push_back(target("later" + std::to_string(i), "l"));
  }

  ::testing::internal::CaptureStderr();
  auto result = run(Installer::download_all(*transfer, targets, index));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  // The error of the first to fail, not of the first in the list.
  EXPECT_EQ(result.error().code(), "unexpected");
  // "broken" may have sent at most one request before the batch ended.
  EXPECT_LE(server.requests("/broken").size(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(server.requests("/later" + std::to_string(i)).empty());
  // No target is recorded in the index when the batch fails.
  EXPECT_TRUE(index.files.empty());
  // The abandoned requests that reached the server were given up, not left running.
  EXPECT_TRUE(wait_for([&] {
    for (int i = 0; i < 6; ++i) {
      const std::string path = "/silent" + std::to_string(i);
      // Every silent request that reached the server must have been hung up.
      if (server.hung_up(path) != server.requests(path).size()) return false;
    }
    return true;
  }));
}

TEST_F(DownloadAll, CancelEndsTheWholeBatch) {
  std::vector<Target> targets;
  for (int i = 0; i < 10; ++i) {
    server.serve("/c" + std::to_string(i), Route{"body", {Fault::Silent}, true});
    targets.push_back(target("c" + std::to_string(i), "body"));
  }
  auto running = start(Installer::download_all(*transfer, targets, index));
  // All ten routes stay silent, so the request count stops at eight, the concurrency limit, until
  // cancel is set.
  ASSERT_TRUE(wait_for([&] {
    std::size_t seen = 0;
    for (int i = 0; i < 10; ++i) seen += server.requests("/c" + std::to_string(i)).size();
    return seen == 8;
  }));
  cancel.set(true);
  auto result = finish(running);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  // The two targets beyond the limit never sent a request.
  EXPECT_TRUE(server.requests("/c8").empty());
  EXPECT_TRUE(server.requests("/c9").empty());
}

}  // namespace
}  // namespace quillmor::install
