/*
 * Checks that archive() turns a list of crash files into a zip, verified by running Python's
 * zipfile in a child process as an independent reader. The tests pin down that each entry is
 * deflated and carries the fixed date 1980-01-01, that home-directory text is replaced by "~",
 * that the bytes do not depend on the time zone, and that non-ASCII names survive. They also cover
 * the two-mebibyte tail of long files, storage_unavailable for missing, non-regular or relinked
 * paths, and crash_report_too_large for an archive over the size limit.
 */
#include "game/crash/archive.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text/hex.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::game::crash {
namespace {

namespace fs = std::filesystem;
using game::crash::CrashFile;
using testing::write_file;
using Json = nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;

// The archive as an independent reader (Python's zipfile) sees it: per entry its name, method,
// date and the SHA-256 of its bytes.
Json read_with_python(const std::string& archive, const fs::path& scratch) {
  const fs::path file = scratch / "read.zip";
  write_file(file, archive);
  const char* script =
      "import hashlib, json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps([{'name': i.filename, 'method': i.compress_type, 'date': list(i.date_time),\n"
      "                   'sha256': hashlib.sha256(z.read(i)).hexdigest()} for i in z.infolist()]))\n";
  // A failing run shows the child's standard error beside the status.
  auto done = testing::run_to_end({"/usr/bin/python3", {"-c", script, file.string()}, {}, {}}, "");
  EXPECT_EQ(done.status, 0) << done.err;
  return Json::parse(done.out);
}

Json entry(const std::string& name, const std::string& bytes) {
  // The expected record for one entry: method 8 (deflate) and the DOS epoch date 1980-01-01
  // 00:00:00.
  return {{"name", name}, {"method", 8}, {"date", {1980, 1, 1, 0, 0, 0}}, {"sha256", text::sha256_hex(bytes)}};
}

// Sets TZ for the scope (and tzset, which localtime_r does not call by itself).
class TimeZone {
 public:
  // Keeps any previous TZ so the destructor can restore it.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;
  // Restores or unsets TZ, then calls tzset again so later tests run in the original zone.
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

class CrashArchive : public ::testing::Test {
 protected:
  CrashFile listed(const char* name, const std::string& bytes) {
    const fs::path path = dir_ / "game" / name;
    write_file(path, bytes);
    // The listed size is capped at two mebibytes, matching the tail that archive() takes from a
    // long file.
    return CrashFile{name, path, std::min<std::uint64_t>(bytes.size(), 2 * kMiB)};
  }

  testing::TempDir dir_;
};

TEST_F(CrashArchive, EveryTimeZoneGivesTheSameBytesAndEachEntryIsDeflatedWithTheFixedDate) {
  // With home /Users/alice, the home path becomes "~" in any letter case, and the user.name and
  // user.home values become "~". A bare "alice" in running text stays.
  const std::vector<CrashFile> files = {
      listed("crash-reports/crash-1-client.txt", "user.name=alice\nuser.home=/Users/alice\nat /Users/alice/x\n"),
      listed("logs/latest.log", "[main] started by alice in /USERS/ALICE/game\n"),
      listed("launch.log", ""),
  };
  std::string tokyo;
  std::string utc;
  {
    TimeZone zone("Asia/Tokyo");
    auto built = archive(files, fs::path("/Users/alice"));
    ASSERT_TRUE(built) << built.error().code();
    tokyo = std::move(*built);
  }
  {
    TimeZone zone("UTC");
    auto built = archive(files, fs::path("/Users/alice"));
    ASSERT_TRUE(built) << built.error().code();
    utc = std::move(*built);
  }
  // The fixed entry date keeps the local zone out of the bytes.
  EXPECT_EQ(tokyo, utc);
  const Json expected = {
      entry("crash-reports/crash-1-client.txt", "user.name=~\nuser.home=~\nat ~/x\n"),
      entry("logs/latest.log", "[main] started by alice in ~/game\n"),
      entry("launch.log", ""),
  };
  EXPECT_EQ(read_with_python(tokyo, dir_.path()), expected);
}

TEST_F(CrashArchive, NamesThatAreNotAsciiReadBackAsWritten) {
  // A reader takes a name without the archive's UTF-8 mark as code page 437, and a local header
  // that disagrees with the central directory as a broken archive.
  const std::vector<CrashFile> files = {
      listed("crash-reports/crash-\xC3\xA9t\xC3\xA9-client.txt", "report\n"),
      listed("logs/latest.log", "log\n"),
      listed("hs_err_pid\xEF\xBF\xBD.log", "fatal\n"),
  };
  // With no home folder given, the contents come back unchanged.
  const auto built = archive(files, std::nullopt);
  ASSERT_TRUE(built) << built.error().code();
  const Json expected = {
      entry("crash-reports/crash-\xC3\xA9t\xC3\xA9-client.txt", "report\n"),
      entry("logs/latest.log", "log\n"),
      entry("hs_err_pid\xEF\xBF\xBD.log", "fatal\n"),
  };
  // Round-tripping these names shows that the archive marks them as UTF-8 and that each local
  // header agrees with the central directory.
  EXPECT_EQ(read_with_python(*built, dir_.path()), expected);
}

TEST_F(CrashArchive, LongFileContributesItsLastTwoMebibytes) {
  std::string log;
  // Numbered lines past 5 MiB, so the last two mebibytes are distinct from any other slice.
  for (int i = 0; log.size() < 5 * kMiB; ++i) log += "line " + std::to_string(i) + "\n";
  const auto built = archive({listed("logs/latest.log", log)}, std::nullopt);
  ASSERT_TRUE(built) << built.error().code();
  EXPECT_EQ(read_with_python(*built, dir_.path()),
            Json::array({entry("logs/latest.log", log.substr(log.size() - 2 * kMiB))}));
}

TEST_F(CrashArchive, EmptyListGivesAnArchiveWithoutEntries) {
  // An empty list still yields a readable zip, with no entries.
  const auto built = archive({}, fs::path("/Users/alice"));
  ASSERT_TRUE(built) << built.error().code();
  EXPECT_EQ(read_with_python(*built, dir_.path()), Json::array());
}

TEST_F(CrashArchive, ListedPathThatIsGoneOrNoLongerARegularFileFailsTheArchive) {
  const auto kept = listed("logs/latest.log", "kept\n");
  auto gone = listed("launch.log", "gone\n");
  fs::remove(gone.path);
  auto built = archive({kept, gone}, std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code(), "storage_unavailable");

  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo(gone.path.c_str(), 0600), 0);
  // The FIFO has no writer, so passing this without hanging shows archive() does not block opening
  // it.
  built = archive({kept, gone}, std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code(), "storage_unavailable");

  fs::remove(gone.path);
  fs::create_directories(gone.path);
  // A directory in the file's place fails the same way.
  built = archive({kept, gone}, std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code(), "storage_unavailable");
}

// The launcher's own log is read again through its folders: a link swapped in for one of them,
// or for the log, since the listing fails the archive, and nothing it leads to is read.
TEST_F(CrashArchive, TheLaunchersOwnLogIsReadThroughItsFoldersAgain) {
  const fs::path game = dir_ / "game";
  const fs::path elsewhere = dir_ / "elsewhere";
  write_file(elsewhere / "logs/launch.log", "not the launcher's\n");
  write_file(elsewhere / "launch.log", "not the launcher's\n");
  // A relative path of 12 bytes ("game output\n") resolved under the game folder.
  const CrashFile own{"launch.log", ".quillmor/logs/launch.log", 12, game};
  struct Case {
    const char* linked;
    fs::path to;
  };
  // No link first, then a symlink swapped in at the top folder, at the logs folder and at the log
  // itself.
  const Case cases[] = {
      {nullptr, {}},
      {".quillmor", elsewhere},
      {".quillmor/logs", elsewhere},
      {".quillmor/logs/launch.log", elsewhere / "launch.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked ? c.linked : "no link");
    // Rebuilds the real tree each time, since the previous case replaced part of it with a link.
    fs::remove_all(game / ".quillmor");
    write_file(game / ".quillmor/logs/launch.log", "game output\n");
    if (c.linked) {
      fs::remove_all(game / c.linked);
      fs::create_symlink(c.to, game / c.linked);
    }
    ::testing::internal::CaptureStderr();
    auto built = archive({own}, std::nullopt);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (!c.linked) {
      ASSERT_TRUE(built) << built.error().code();
      EXPECT_EQ(read_with_python(*built, dir_.path()), Json::array({entry("launch.log", "game output\n")}));
      continue;
    }
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code(), "storage_unavailable");
    // The storage error is logged with a path starting at .quillmor, while the caller only gets
    // the code.
    EXPECT_TRUE(logged.starts_with("quillmor: storage error: .quillmor")) << logged;
  }
}

TEST_F(CrashArchive, ArchiveOfExactlyTheLimitPassesAndOneByteMoreIsTooLarge) {
  const std::vector<CrashFile> files = {listed("launch.log", "some output\n")};
  const auto unlimited = archive(files, std::nullopt);
  ASSERT_TRUE(unlimited);
  const auto size = unlimited->size();
  // A limit equal to the unlimited size passes, with identical bytes.
  const auto at_limit = archive(files, std::nullopt, size);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, *unlimited);
  const auto over = archive(files, std::nullopt, size - 1);
  ASSERT_FALSE(over);
  // A limit one byte below the archive's size fails with crash_report_too_large.
  EXPECT_EQ(over.error().code(), "crash_report_too_large");
}

}  // namespace
}  // namespace quillmor::game::crash
