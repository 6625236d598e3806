/*
 * Tests how a run's crash files are listed inside a temporary game folder. files() picks the
 * newest crash report, logs/latest.log and an hs_err_pid log written no earlier than cutoff(run),
 * plus the launcher's launch log. They come in a fixed order, with sizes capped at kMaxFileSize.
 * The helpers write files and stamp their modification times to the nanosecond, so the cutoff can
 * be tested at its edge. Further cases cover links, folders swapped during a listing, entries that
 * are not regular files, unreadable listing entries and names that are not UTF-8.
 */
#include "game/crash/sources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "game/crash/tail.h"
#include "support/files.h"
#include "support/folder_swapper.h"
#include "support/temp_dir.h"

namespace quillmor::game::crash {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::write_file;

// A whole second plus a quarter second, so the nanosecond part that set_mtime splits off is
// non-zero and one-nanosecond steps around the cutoff land exactly.
const Time kStarted = Time(seconds(1'750'000'000)) + std::chrono::nanoseconds(250'000'000);

// Sets the file's own modification time (not a link's target).
void set_mtime(const fs::path& path, Time when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Index 0 is the access time, left unchanged by UTIME_OMIT. Index 1 is the modification time,
  // split into whole seconds and the nanosecond remainder; a quarter second past a second gives
  // 250000000.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The stamp must come after the write, because writing would otherwise leave the modification time
// at the moment of writing.
void write_at(const fs::path& path, Time when, const std::string& bytes = "x") {
  write_file(path, bytes);
  set_mtime(path, when);
}

std::vector<std::string> names(const std::vector<CrashFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

class CrashSources : public ::testing::Test {
 protected:
  // The run's game folder is the temporary folder and its start is kStarted, which puts the cutoff
  // at kStarted minus two seconds.
  game::crash::Run this_run() const {
    return game::crash::Run{dir_.path(), "1.21.1", "0.9.0", {"0.2.0", "macos", "aarch64", "stable"}, kStarted};
  }
  // Lets a test write *this / "logs/latest.log" for a path inside the temporary folder.
  fs::path operator/(const char* relative) const { return dir_ / relative; }

  testing::TempDir dir_;
};

TEST_F(CrashSources, FilesWrittenSinceTwoSecondsBeforeTheStartBelongToTheRun) {
  write_at(*this / "crash-reports/crash-recent-client.txt", kStarted - seconds(1));
  write_at(*this / "crash-reports/crash-old-client.txt", kStarted - seconds(3));
  write_at(*this / "logs/latest.log", kStarted - seconds(3));
  // A file stamped exactly at the cutoff still counts as written during the run.
  write_at(*this / "hs_err_pid42.log", kStarted - seconds(2));  // exactly the cutoff
  // The launch log is listed even though it is far older than the cutoff.
  write_at(*this / ".quillmor/logs/launch.log", kStarted - std::chrono::hours(100));
  EXPECT_EQ(names(files(this_run())),
            (std::vector<std::string>{"crash-reports/crash-recent-client.txt", "hs_err_pid42.log", "launch.log"}));

  // Moving the times swaps the outcome: the report and the hs_err log (the latter by a single
  // nanosecond) fall before the cutoff, while latest.log now falls after it.
  set_mtime(*this / "crash-reports/crash-recent-client.txt", kStarted - seconds(3));
  set_mtime(*this / "logs/latest.log", kStarted - seconds(1));
  set_mtime(*this / "hs_err_pid42.log", kStarted - seconds(2) - std::chrono::nanoseconds(1));
  EXPECT_EQ(names(files(this_run())), (std::vector<std::string>{"logs/latest.log", "launch.log"}));
}

TEST_F(CrashSources, ListKeepsItsOrderAndPathsAndCapsTheSize) {
  write_file(*this / ".quillmor/logs/launch.log", "game output\n");
  write_file(*this / "hs_err_pid7.log", "fatal\n");
  // A 5 MiB log is listed with its size capped at 2 MiB.
  write_file(*this / "logs/latest.log", std::string(5 * 1024 * 1024, 'l'));
  write_file(*this / "crash-reports/crash-2025-client.txt", "report\n");
  const auto listed = files(this_run());
  // The order is crash report, latest log, hs_err log, launch log. Only the launch log carries a
  // path relative to the game folder, with that folder given as a fourth member.
  const std::vector<CrashFile> expected = {
      {"crash-reports/crash-2025-client.txt", *this / "crash-reports/crash-2025-client.txt", 7},
      {"logs/latest.log", *this / "logs/latest.log", 2 * 1024 * 1024},
      {"hs_err_pid7.log", *this / "hs_err_pid7.log", 6},
      {"launch.log", ".quillmor/logs/launch.log", 12, dir_.path()},
  };
  EXPECT_EQ(listed, expected);
}

// The launch log is the launcher's own file: a link where one of its folders belongs, or at its
// own name, leads to somebody else's file, which is never offered.
TEST_F(CrashSources, TheLaunchersOwnLogIsNeverReachedThroughALink) {
  const fs::path elsewhere = *this / "elsewhere";
  write_file(elsewhere / "logs/launch.log", "not the launcher's\n");
  write_file(elsewhere / "launch.log", "not the launcher's\n");
  struct Case {
    const char* linked;
    fs::path to;
  };
  const Case cases[] = {
      {".quillmor", elsewhere},
      {".quillmor/logs", elsewhere},
      {".quillmor/logs/launch.log", elsewhere / "launch.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    // Each case starts from an empty .quillmor, so the previous case's link is gone.
    fs::remove_all(*this / ".quillmor");
    fs::create_directories((*this / c.linked).parent_path());
    fs::create_symlink(c.to, *this / c.linked);
    // Whichever link is used, nothing is listed, not even an entry for the launch log.
    EXPECT_EQ(files(this_run()), std::vector<CrashFile>{});
  }
}

// The same while another account swaps a folder of the log's for a link, a few microseconds at a
// time, as the report lists the files and reads them: the log may count as missing or fail to
// read, but what a report carries is never the other folder's file.
TEST_F(CrashSources, TheLaunchersOwnLogIsNeverReadThroughAFolderSwappedForALink) {
  const fs::path elsewhere = *this / "elsewhere";
  write_file(elsewhere / "logs/launch.log", "not the launcher's\n");
  write_file(elsewhere / "launch.log", "not the launcher's\n");
  for (const char* swapped : {".quillmor", ".quillmor/logs"}) {
    SCOPED_TRACE(swapped);
    write_file(*this / ".quillmor/logs/launch.log", "game output\n");
    testing::FolderSwapper swapper(*this / swapped, elsewhere);
    // The rounds begin only once the swapper reports that swapping is under way.
    ASSERT_TRUE(swapper.wait_until_swapping());
    for (int round = 0; round < 300; ++round) {
      for (const auto& file : files(this_run())) {
        auto bytes = read_tail(file, kMaxFileSize);
        // A failed read is allowed, but a successful one must return the launcher's own text.
        if (bytes) ASSERT_EQ(*bytes, "game output\n") << "in round " << round;
      }
    }
  }
}

TEST_F(CrashSources, NewestMatchingFileWinsAndTheLaterListedWinsATie) {
  write_at(*this / "crash-reports/crash-a.txt", kStarted + seconds(5));
  write_at(*this / "crash-reports/crash-b.txt", kStarted + seconds(9));
  // Newer, but the name does not match the crash report pattern.
  write_at(*this / "crash-reports/crash-c.log", kStarted + seconds(20));  // another name
  write_at(*this / "crash-reports/other-d.txt", kStarted + seconds(20));
  // A folder with a matching name does not count as a report.
  fs::create_directories(*this / "crash-reports/crash-e.txt");  // a folder
  // crash-b.txt is the newest of the matching regular files.
  EXPECT_EQ(names(files(this_run())), std::vector<std::string>{"crash-reports/crash-b.txt"});

  // With both times now equal, the winner depends on listing order, so the test reads the real
  // directory order instead of assuming one.
  set_mtime(*this / "crash-reports/crash-a.txt", kStarted + seconds(9));
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(*this / "crash-reports")) {
    const auto name = entry.path().filename().string();
    if (name == "crash-a.txt" || name == "crash-b.txt") listing.push_back(name);
  }
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(names(files(this_run())), std::vector<std::string>{"crash-reports/" + listing.back()});
}

TEST_F(CrashSources, AnEntryThatCannotBeReadIsSkippedAndTheListingGoesOn) {
  write_at(*this / "crash-reports/crash-a.txt", kStarted + seconds(5));
  write_at(*this / "crash-reports/crash-b.txt", kStarted + seconds(9));
  // A listing with a failed entry between two readable ones.
  const std::vector<platform::ListedEntry> listing = {platform::DirectoryEntry{"crash-a.txt", std::nullopt},
                                                      std::make_error_code(std::errc::io_error),
                                                      platform::DirectoryEntry{"crash-b.txt", std::nullopt}};
  const auto is_crash_report = [](std::string_view name) { return name.starts_with("crash-"); };
  // The failed entry is skipped, and the newer crash-b.txt is still found after it.
  const auto found = newest_listed(*this / "crash-reports", listing, is_crash_report, kStarted);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, *this / "crash-reports/crash-b.txt");
}

TEST_F(CrashSources, SymbolicLinksCountForTheLatestLogOnly) {
  write_file(*this / "elsewhere/real.log", "real\n");
  fs::create_directories(*this / "logs");
  fs::create_symlink(*this / "elsewhere/real.log", *this / "logs/latest.log");
  fs::create_directories(*this / "crash-reports");
  fs::create_symlink(*this / "elsewhere/real.log", *this / "crash-reports/crash-link.txt");
  fs::create_symlink(*this / "elsewhere/real.log", *this / "hs_err_pid9.log");
  // A link is accepted only where latest.log belongs; a linked crash report or hs_err log is left
  // out.
  EXPECT_EQ(names(files(this_run())), std::vector<std::string>{"logs/latest.log"});
}

TEST_F(CrashSources, WhatIsNotARegularFileIsLeftOut) {
  fs::create_directories(*this / "logs");
  ASSERT_EQ(::mkfifo((*this / "logs/latest.log").c_str(), 0600), 0);
  fs::create_directories(*this / ".quillmor/logs/launch.log");
  EXPECT_EQ(files(this_run()), std::vector<CrashFile>{});
  // A game folder that does not exist yields an empty list rather than an error.
  EXPECT_EQ(files(game::crash::Run{*this / "missing", "", "", {}, kStarted}), std::vector<CrashFile>{});
}

TEST_F(CrashSources, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  write_file(*this / "crash-reports/crash-\xff-client.txt", "report\n");
  const auto listed = files(this_run());
  ASSERT_EQ(listed.size(), 1u);
  // The shown name replaces the 0xff byte with EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(listed[0].name, "crash-reports/crash-\xEF\xBF\xBD-client.txt");
  // The path keeps the raw byte, so the file can still be opened.
  EXPECT_EQ(listed[0].path, *this / "crash-reports/crash-\xff-client.txt");
}

TEST(CrashCutoff, IsTwoSecondsBeforeTheStartUnlessThatCannotBeRepresented) {
  game::crash::Run run;
  run.started = kStarted;
  EXPECT_EQ(cutoff(run), kStarted - seconds(2));
  // Subtracting two seconds from one second above Time::min() would go below the minimum, so the
  // cutoff falls back to the start itself.
  run.started = Time::min() + seconds(1);
  EXPECT_EQ(cutoff(run), run.started);
}

}  // namespace
}  // namespace quillmor::game::crash
