/*
 * Tests the download path piece by piece and then whole against the test range server.
 * `range_matches`, `part_file_name` and `place` are checked alone; the `Download` fixture then
 * runs `download` on the rig's strand with the body's SHA-256 and size as the expected result.
 * Each whole-download test checks several things afterward: the placed file, leftover part files
 * in the temp folder, the reporter's done bytes, the Range headers the server saw, and the lines
 * on stderr. Per-route fault lists drive the retry and resume cases. Pause and cancel are set
 * through the rig's watch flags while a started download is still running.
 */
#include "install/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/download_fixture.h"
#include "install/files/game_dir.h"
#include "install/files/hasher.h"
#include "support/files.h"

namespace quillmor::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmor::testing::Fault;
using quillmor::testing::Route;
using testing::DownloadFixture;
using testing::random_bytes;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

// Hash of a test body, built the same way the download's expected hash is compared, so `fetch` can
// pass the true content's digest.
std::string sha256(std::string_view bytes) {
  files::Hasher hasher(files::HashKind::Sha256);
  hasher.update(bytes);
  return hasher.finish();
}

// The Range header of each request the server saw, in order. A nullopt marks a request sent
// without one, which is how a fresh start is told from a resume.
std::vector<std::optional<std::string>> ranges(const std::vector<quillmor::testing::SeenRequest>& requests) {
  std::vector<std::optional<std::string>> out;
  for (const auto& r : requests) out.push_back(r.range);
  return out;
}

TEST(RangeMatches, AcceptsExactlyTheRestOfTheFile) {
  struct Case {
    std::optional<std::string> value;
    bool matches;
  };
  // With 100 bytes already held and a total of 200, only the exact text "bytes 100-199/200"
  // passes. An unknown total, a shifted start or end, a doubled space, a capital B, a leading
  // zero, trailing bytes or a non-ASCII total all fail, and so does a missing header.
  const std::vector<Case> cases = {
      {"bytes 100-199/200", true},        {std::nullopt, false},
      {"bytes 100-199/*", false},         {"bytes 100-198/200", false},
      {"bytes 101-199/200", false},       {"bytes  100-199/200", false},
      {"Bytes 100-199/200", false},       {"bytes 0100-199/200", false},
      {"bytes 100-199/200 ", false},      {"bytes 100-199/200\x01", false},
      {"bytes 100-199/2\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    http::Headers headers = {{"Content-Length", "100"}};
    // Added under a lowercase name, so each case also shows that the header name is found
    // regardless of letter case.
    if (c.value) headers.emplace_back("content-range", *c.value);
    EXPECT_EQ(range_matches(headers, 100, 200), c.matches);
  }
  // The first Content-Range counts, whatever the letter case of its name.
  EXPECT_TRUE(range_matches({{"CONTENT-RANGE", "bytes 1-1/2"}, {"Content-Range", "x"}}, 1, 2));
  // With a start of 0 and a total of 0 there is nothing left to fetch, and no Content-Range
  // matches, even one ending at -1.
  EXPECT_FALSE(range_matches({{"Content-Range", "bytes 0--1/0"}}, 0, 0));
}

TEST(PartFileName, IsFortyThreeUrlSafeCharactersAndNewEveryTime) {
  auto a = part_file_name();
  auto b = part_file_name();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The 43 name characters plus the five of ".part" make 48.
  EXPECT_EQ(a->size(), 48u);
  EXPECT_TRUE(a->ends_with(".part"));
  // Only the name part is held to the URL-safe alphabet of letters, digits, '-' and '_'.
  for (char c : a->substr(0, 43)) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  }
}

TEST(Place, MovesThePartFileOverWhateverIsAtTheDestination) {
  struct Case {
    std::string label;
    void (*prepare)(const fs::path& destination, const fs::path& outside);
  };
  // Each case leaves something different at the destination before `place` runs. It also puts a
  // file named "kept" in a folder outside the game folder, so writes through a link would show.
  const std::vector<Case> cases = {
      {"nothing there, folders missing", [](const fs::path&, const fs::path&) {}},
      {"an older file", [](const fs::path& d, const fs::path&) { write_file(d, "old"); }},
      {"a folder with contents", [](const fs::path& d, const fs::path&) { write_file(d / "inner/file", "x"); }},
      {"a link to a file elsewhere",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directories(d.parent_path());
         // A link at the destination must itself be replaced; writing through it would change
         // "outside/kept" and fail the checks at 272.
         fs::create_symlink(o / "kept", d);
       }},
      {"a link to a folder elsewhere",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directories(d.parent_path());
         fs::create_directory_symlink(o, d);
       }},
      {"a fifo",
       [](const fs::path& d, const fs::path&) {
         fs::create_directories(d.parent_path());
         // A fifo at the destination, which a writer opening it would wait on, so the entry has to
         // be replaced, not opened.
         ASSERT_EQ(::mkfifo(d.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const fs::path game = dir / "game";
    const fs::path outside = dir / "outside";
    write_file(outside / "kept", "kept");
    const fs::path part = dir / "game/.quillmor/tmp/x.part";
    write_file(part, "new content");
    // The destination is prepared before the folders are opened, so `place` meets it as an
    // existing entry.
    const fs::path destination = files::resolve(game, "libraries/a/b.jar");
    c.prepare(destination, outside);
    auto folders = files::GameFolders::open(game);
    ASSERT_TRUE(folders.ok());
    auto temp = (*folders)->real(".quillmor/tmp");
    ASSERT_TRUE(temp.ok());

    // The part is named within the temp folder and the destination is given relative to the game
    // folder.
    ASSERT_TRUE(place(**folders, **temp, "x.part", "libraries/a/b.jar").ok());
    // `symlink_status` makes a link left at the destination fail here, even one pointing at a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
    EXPECT_EQ(read_file(destination), "new content");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(read_file(outside / "kept"), "kept");
    // The outside folder still holds only "kept": nothing was created there through a link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

TEST(Place, RefusesDestinationsOutsideTheGameDirectory) {
  testing::TempDir dir;
  write_file(dir / "game/x.part", "x");
  auto folders = files::GameFolders::open(dir / "game");
  ASSERT_TRUE(folders.ok());
  // The game root serves as the temp folder here. The ".." destination is refused before anything
  // moves, so the part stays and no folder appears outside.
  auto placed = place(**folders, (*folders)->root(), "x.part", "../elsewhere/file");
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().message(), "path outside the game directory");
  EXPECT_TRUE(fs::exists(dir / "game/x.part"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

class Download : public DownloadFixture {
 protected:
  // Downloads `path` from the server to `destination` relative to the game directory.
  Result<void> fetch(const std::string& path, const std::string& body, const std::string& destination = "file.bin") {
    // The expected hash and size come from the true body, so any byte the server changes or adds
    // shows up as a failed check.
    return run(
        download(*transfer, url(path), destination, ExpectedHash{files::HashKind::Sha256, sha256(body)}, body.size()));
  }
  // Returns at once with a future, so the test can pause or cancel while the download runs.
  std::future<Result<void>> start_fetch(const std::string& path, const std::string& body) {
    return start(
        download(*transfer, url(path), "file.bin", ExpectedHash{files::HashKind::Sha256, sha256(body)}, body.size()));
  }
  std::string placed() { return read_file(game / "file.bin"); }
};

TEST_F(Download, StreamsVerifiesAndPlacesAFile) {
  const std::string body = random_bytes(300'000, 1);
  server.serve("/f", Route{body});
  ::testing::internal::CaptureStderr();
  // The nested destination folders do not exist beforehand; the download creates them.
  auto result = fetch("/f", body, "deep/er/file.bin");
  // A clean download writes nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(result.ok()) << result.error().code();
  EXPECT_EQ(read_file(game / "deep/er/file.bin"), body);
  EXPECT_TRUE(part_files().empty());
  // Each byte is counted once in the phase's progress.
  EXPECT_EQ(done_bytes(), body.size());
  EXPECT_EQ(ranges(server.requests("/f")), (std::vector<std::optional<std::string>>{std::nullopt}));
  // Created 0666 less the umask, and never changed after.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, so it was set to 0 and then restored. With a mask of
  // 022 the file must be 0644.
  EXPECT_EQ(fs::status(game / "deep/er/file.bin").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(Download, EmptyFileIsRequestedWithoutRange) {
  server.serve("/empty", Route{""});
  // Even an empty body goes through a full download and is placed as a zero-byte regular file.
  ASSERT_TRUE(fetch("/empty", "").ok());
  EXPECT_TRUE(fs::is_regular_file(game / "file.bin"));
  EXPECT_EQ(fs::file_size(game / "file.bin"), 0u);
  EXPECT_EQ(ranges(server.requests("/empty")), (std::vector<std::optional<std::string>>{std::nullopt}));
}

// A fault on the first request (and sometimes the second), then a proper answer: the download
// ends with the right file, resuming where the bytes on disk say, and counts each byte once.
TEST_F(Download, RecoversFromFaultsOfSingleRequests) {
  using Ranges = std::vector<std::optional<std::string>>;
  struct Case {
    std::string label;
    std::vector<Fault> faults;
    Ranges ranges;
    std::vector<std::string> lines;  // after "quillmor: GET {url}: "
    // A stall case shortens this to 300 ms, so the read timeout fires quickly instead of after a
    // minute.
    std::chrono::milliseconds read_timeout{60'000};
  };
  // Every route here is given 70,000, and a resumed request is expected to ask from that byte on.
  const std::string resume = "bytes=70000-";
  const std::vector<Case> cases = {
      {"dropped connection resumes with a range",
       {Fault::DropAfter},
       {std::nullopt, resume},
       {"network_error (attempt 1)"}},
      {"stall beyond the read time-out resumes with a range",
       {Fault::StallAfter},
       {std::nullopt, resume},
       {"network_error (attempt 1)"},
       300ms},
      {"range ignored: starts again from byte 0 in the same attempt",
       {Fault::DropAfter, Fault::IgnoreRange},
       {std::nullopt, resume},
       {"network_error (attempt 1)"}},
      {"wrong Content-Range: discarded, attempt counted, fresh start",
       {Fault::DropAfter, Fault::WrongContentRange},
       {std::nullopt, resume, std::nullopt},
       {"network_error (attempt 1)", "unexpected Content-Range", "network_error (attempt 2)"}},
      {"server error",
       {Fault::Status},
       {std::nullopt, std::nullopt},
       {"500 Internal Server Error", "network_error (attempt 1)"}},
      {"flipped byte", {Fault::FlipByte}, {std::nullopt, std::nullopt}, {"download_corrupted (attempt 1)"}},
  };
  const std::string body = random_bytes(200'000, 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    // A fresh client with this case's read timeout, and a reset phase so that `done_bytes` counts
    // only this case's bytes.
    use_read_timeout(c.read_timeout);
    reporter.phase(Phase::Downloading, 1, kPhaseBytes);
    const std::string path = "/recover" + std::to_string(i);
    // Each case gets its own path, so the server's request log and the log lines belong to that
    // case alone.
    server.serve(path, Route{body, c.faults, false, 70'000});
    ::testing::internal::CaptureStderr();
    auto result = fetch(path, body);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok()) << result.error().code();
    EXPECT_EQ(placed(), body);
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(done_bytes(), body.size());
    EXPECT_EQ(ranges(server.requests(path)), c.ranges);
    std::string expected;
    // Each expected line carries the prefix that the download writes before the text in the case.
    for (const auto& line : c.lines) expected += "quillmor: GET " + server.url(path) + ": " + line + "\n";
    EXPECT_EQ(logged, expected);
  }
}

// Faults on every request: three attempts, three lines, the third attempt's error, nothing left
// behind. The cases run side by side so their retry waits overlap.
TEST_F(Download, GivesUpAfterThreeFailedAttempts) {
  struct Case {
    std::string path;
    Fault fault;
    unsigned status;
    std::string code;
    std::string extra_line;  // written before every attempt line
  };
  const std::vector<Case> cases = {
      {"/status", Fault::Status, 503, "network_error", "503 Service Unavailable"},
      {"/redirect", Fault::Status, 302, "network_error", "302 Found"},
      {"/partial", Fault::AlwaysPartial, 0, "network_error", "unexpected Content-Range"},
      {"/flipped", Fault::FlipByte, 0, "download_corrupted", ""},
      {"/longer", Fault::ExtraByte, 0, "download_corrupted", ""},
      {"/length", Fault::LengthMismatch, 0, "download_corrupted", ""},
      {"/missing", Fault::None, 0, "network_error", "404 Not Found"},
  };
  const std::string body = random_bytes(50'000, 3);
  std::vector<std::future<Result<void>>> running;
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    // "/missing" is never served, so each request to it gets the 404 in its extra line.
    if (c.path != "/missing") server.serve(c.path, Route{body, {c.fault}, true, 10, c.status});
    // All downloads start before any is finished, so their stderr lines interleave; the loop at
    // 426 pulls out each path's own lines.
    running.push_back(start(download(*transfer, url(c.path), c.path.substr(1),
                                     ExpectedHash{files::HashKind::Sha256, sha256(body)}, body.size())));
  }
  std::vector<Result<void>> results;
  for (auto& r : running) results.push_back(finish(r));
  const std::string logged = ::testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(results[i].ok());
    EXPECT_EQ(results[i].error().code(), c.code);
    // Exactly three requests: the fault recurs on each one, and no fourth attempt follows.
    EXPECT_EQ(server.requests(c.path).size(), 3u);
    EXPECT_FALSE(fs::exists(game / c.path.substr(1)));
    const std::string prefix = "quillmor: GET " + server.url(c.path) + ": ";
    std::string own;  // this case's lines, in order
    // Each line starting with this path's prefix gives its rest up to the newline. Because the
    // prefix ends in ": ", one path's prefix cannot match another's lines.
    for (std::size_t at = 0; (at = logged.find(prefix, at)) != std::string::npos;) {
      const std::size_t end = logged.find('\n', at);
      own += logged.substr(at + prefix.size(), end - at - prefix.size()) + "\n";
      at = end;
    }
    std::string expected;
    // For "/status" this builds "503 Service Unavailable" then "network_error (attempt N)", three
    // times. The corruption cases have no extra line.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (!c.extra_line.empty()) expected += c.extra_line + "\n";
      expected += c.code + " (attempt " + std::to_string(attempt) + ")\n";
    }
    EXPECT_EQ(own, expected);
  }
  EXPECT_TRUE(part_files().empty());
}

TEST_F(Download, PauseDuringTheBodyKeepsThePartAndResumesWithoutUsingAnAttempt) {
  const std::string body = random_bytes(200'000, 4);
  // Each answer sends 30,000 more bytes and then stalls until the client goes away.
  server.serve("/paused", Route{body, {Fault::StallAfter, Fault::StallAfter, Fault::StallAfter}, false, 30'000});
  ::testing::internal::CaptureStderr();
  auto running = start_fetch("/paused", body);
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Round 2, for example, waits until the part holds 60,000 bytes.
    ASSERT_TRUE(wait_for([&] { return part_size() == 30'000 * round; }));
    pause.set(true);
    // The paused download hangs up at once; the server's stall did not time it out.
    ASSERT_TRUE(wait_for([&] { return server.hung_up("/paused") == round; }));
    EXPECT_EQ(part_size(), 30'000 * round);
    // A pause keeps the paused bytes in the progress, unlike a cancel in the body (476).
    EXPECT_EQ(done_bytes(), 30'000 * round);
    pause.set(false);
  }
  auto result = finish(running);
  // No line at all: a pause is not a failed attempt.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(result.ok()) << result.error().code();
  EXPECT_EQ(placed(), body);
  EXPECT_EQ(done_bytes(), body.size());
  // Each resume asks from the bytes held on disk.
  EXPECT_EQ(ranges(server.requests("/paused")),
            (std::vector<std::optional<std::string>>{std::nullopt, "bytes=30000-", "bytes=60000-", "bytes=90000-"}));
}

TEST_F(Download, CancelDuringTheBodyEndsAtOnceAndDeletesThePart) {
  const std::string body = random_bytes(200'000, 5);
  server.serve("/cancelled", Route{body, {Fault::StallAfter}, true, 50'000});
  auto running = start_fetch("/cancelled", body);
  ASSERT_TRUE(wait_for([&] { return part_size() == 50'000u; }));
  cancel.set(true);
  auto result = finish(running);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  EXPECT_TRUE(part_files().empty());
  // The deleted part's 50,000 bytes come off the progress again.
  EXPECT_EQ(done_bytes(), 0u);
  EXPECT_FALSE(fs::exists(game / "file.bin"));
}

TEST_F(Download, CancelWinsOverPauseInTheBody) {
  const std::string body = random_bytes(200'000, 6);
  server.serve("/both", Route{body, {Fault::StallAfter}, true, 50'000});
  auto running = start_fetch("/both", body);
  ASSERT_TRUE(wait_for([&] { return part_size() == 50'000u; }));
  // Both flags go up before the download can look: set on its own strand.
  boost::asio::post(strand, [this] {
    pause.set(true);
    cancel.set(true);
  });
  auto result = finish(running);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  // Cancelled in the body, the part's bytes came off the progress; a pause would have kept them.
  EXPECT_EQ(done_bytes(), 0u);
  EXPECT_TRUE(part_files().empty());
}

TEST_F(Download, PauseAndCancelActOnASilentServer) {
  const std::string body = random_bytes(1000, 7);
  server.serve("/silent", Route{body, {Fault::Silent}, true});
  auto running = start_fetch("/silent", body);
  // Wait until the request has reached the server, so the pause lands while the head is awaited.
  ASSERT_TRUE(wait_for([&] { return server.requests("/silent").size() == 1; }));
  pause.set(true);
  // Paused while waiting for the head: the request is abandoned and no new one starts.
  ASSERT_TRUE(wait_for([&] { return server.hung_up("/silent") == 1; }));
  // Still pending: a paused download has not finished, it waits for the pause to lift or a cancel.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  cancel.set(true);
  auto result = finish(running);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  // No second request went out while paused or after the cancel.
  EXPECT_EQ(server.requests("/silent").size(), 1u);

  // Cancel alone, while the head is awaited.
  cancel.set(false);
  pause.set(false);
  auto second = start_fetch("/silent", body);
  ASSERT_TRUE(wait_for([&] { return server.requests("/silent").size() == 2; }));
  cancel.set(true);
  auto cancelled = finish(second);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code(), "install_cancelled");
}

TEST_F(Download, CancelBeforeTheFirstAttemptSendsNothing) {
  server.serve("/never", Route{"x"});
  // Set before the download starts, so it ends before any request is sent.
  cancel.set(true);
  auto result = fetch("/never", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  EXPECT_TRUE(server.requests("/never").empty());
}

TEST_F(Download, CancelDuringTheWaitBetweenAttempts) {
  const std::string body = random_bytes(1000, 8);
  server.serve("/retry", Route{body, {Fault::Status}, true});
  // A wait long enough that the cancel surely lands in it.
  transfer->retry_wait = std::chrono::minutes(10);
  ::testing::internal::CaptureStderr();
  auto running = start_fetch("/retry", body);
  // The attempt line is written just before the wait begins.
  ASSERT_TRUE(wait_for([&] { return server.requests("/retry").size() == 1; }));
  // Gives the 500 answer time to arrive and the retry wait time to begin, so the cancel lands in
  // the wait rather than in the request.
  std::this_thread::sleep_for(100ms);
  cancel.set(true);
  auto result = finish(running);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  // Exactly one request: the cancelled wait led to no second attempt.
  EXPECT_EQ(server.requests("/retry").size(), 1u);
  EXPECT_TRUE(part_files().empty());
}

TEST_F(Download, NewLimitWakesADownloadWaitingOnTheLimiter) {
  const std::string body = random_bytes(300'000, 9);
  server.serve("/limited", Route{body});
  // At one byte a second the first piece would keep the download waiting for hours.
  limiter.set(1);
  auto running = start_fetch("/limited", body);
  // Some bytes are on disk, so the download has passed its first piece and now waits on the
  // limiter.
  ASSERT_TRUE(wait_for([&] { return part_size().value_or(0) > 0; }));
  // The notifier wakes only current waiters; repeat until the download has gone on.
  ASSERT_TRUE(wait_for([&] {
    // Lowering the limit to 0 lets the download run to its end within the finish time, as the
    // checks below show.
    limiter.set(0);
    return running.wait_for(10ms) == std::future_status::ready;
  }));
  auto result = finish(running);
  ASSERT_TRUE(result.ok()) << result.error().code();
  EXPECT_EQ(placed(), body);
}

TEST_F(Download, StorageFailuresEndTheDownloadAtOnce) {
  const std::string body = random_bytes(1000, 10);
  server.serve("/storage", Route{body});
  // Removed after `connect`, so the part file's folder is gone when the download tries to create
  // its part.
  std::filesystem::remove_all(temp);
  ::testing::internal::CaptureStderr();
  auto result = fetch("/storage", body);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "storage_unavailable");
  // The part file, named where it stands below the game folder.
  EXPECT_TRUE(logged.starts_with("quillmor: storage error: .quillmor/tmp/")) << logged;
  // The error text is taken from the platform's own message for ENOENT, so the check does not
  // depend on the wording.
  EXPECT_TRUE(logged.ends_with(".part: " + std::generic_category().message(ENOENT) + "\n")) << logged;
  // One request and no retry: a storage error ends the download without another attempt.
  EXPECT_EQ(server.requests("/storage").size(), 1u);
}

}  // namespace
}  // namespace quillmor::install
