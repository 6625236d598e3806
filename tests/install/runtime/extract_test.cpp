/*
 * Tests extract, which unpacks a runtime archive from a scratch folder into a "runtime" staging
 * folder and checks the members against the runtime's listed files. Each test writes archive bytes
 * to "runtime-archive" and calls extract with a cancel predicate and a per-file callback. The
 * result is reduced by outcome to "ok" or an error text. The cases cover tar.gz and zip input and
 * three forms of long names. They also cover refused member types, names that are not UTF-8, path
 * traversal, missing listed files, damaged or unknown streams, and cancelling.
 */
#include "install/runtime/extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/runtime/archives.h"
#include "install/runtime/runtime_fixture.h"
#include "support/files.h"

namespace quillmor::install::runtime {
namespace {

using testing::Listed;
using testing::outcome;
using testing::read_file;
using testing::runtime_of;
using testing::TarBuilder;
using testing::TarMember;
using testing::TempDir;
using testing::write_file;

const std::vector<Listed> kFiles{{"bin/java", "#!java", true}, {"lib/modules", std::string(70'000, 'm')}};

class ExtractTest : public ::testing::Test {
 protected:
  std::string run(const std::string& archive_bytes, const release::schema::Runtime& runtime) {
    write_file(archive_, archive_bytes);
    // Cancelling is read through this at each check, so a test can set cancel_ beforehand; the
    // second lambda counts every callback into written_.
    return outcome(extract(
        testing::open_folder(scratch_.path()), "runtime-archive", runtime, "runtime", [this] { return cancel_; },
        [this] { ++written_; }));
  }
  std::string run_tar(const TarBuilder& tar, const std::string& prefix = "jdk") {
    // The prefix names the archive's top folder; members under "jdk/" are expected directly under
    // the staging folder, e.g. jdk/bin/java as runtime/bin/java.
    return run(testing::gzip(tar.bytes()), runtime_of(prefix, kFiles));
  }
  static TarBuilder good_tar() {
    TarBuilder tar;
    tar.directory("jdk/").directory("jdk/bin/").file("jdk/bin/java", "#!java", 0700);
    tar.directory("jdk/lib/").file("jdk/lib/modules", std::string(70'000, 'm'), 0600);
    return tar;
  }

  TempDir scratch_;
  // Initialised from scratch_, which works only because scratch_ is declared above; reordering
  // these members would read an unconstructed TempDir.
  const std::filesystem::path archive_ = scratch_.path() / "runtime-archive";
  const std::filesystem::path staging_ = scratch_.path() / "runtime";
  bool cancel_ = false;
  int written_ = 0;
};

TEST_F(ExtractTest, UnpacksATarGzIntoAFreshStagingFolder) {
  // This stray file must be gone after a successful run, so the staging folder is expected to
  // start empty.
  write_file(staging_ / "left-over", "from an interrupted run");
  EXPECT_EQ(run_tar(good_tar()), "ok");
  EXPECT_EQ(testing::tree(staging_),
            (std::map<std::string, std::string>{
                {"bin", "d"}, {"bin/java", "f:#!java"}, {"lib", "d"}, {"lib/modules", "f:" + kFiles[1].contents}}));
  // The archive says 0700 and 0600 but the results are 0755 and 0644, so modes are set by the
  // extractor, not copied.
  EXPECT_EQ(testing::mode_of(staging_ / "bin" / "java"), 0755u);
  EXPECT_EQ(testing::mode_of(staging_ / "lib" / "modules"), 0644u);
  // Two, one per regular file; the three directories do not call the callback.
  EXPECT_EQ(written_, 2);
}

TEST_F(ExtractTest, UnpacksAZip) {
  // Zip modes carry the file type bits: 040000 for a folder, 0100000 for a regular file.
  const std::string zip = testing::zip(
      {{"jdk/", "", 040755}, {"jdk/bin/java", "#!java", 0100700}, {"jdk/lib/modules", kFiles[1].contents, 0100600}});
  EXPECT_EQ(run(zip, runtime_of("jdk", kFiles, "zip")), "ok");
  EXPECT_EQ(read_file(staging_ / "bin" / "java"), "#!java");
  EXPECT_EQ(testing::mode_of(staging_ / "bin" / "java"), 0755u);
  EXPECT_EQ(testing::mode_of(staging_ / "lib" / "modules"), 0644u);
}

TEST_F(ExtractTest, LongNamesComeFromGnuRecordsPaxRecordsAndTheUstarPrefix) {
  // deep is 121 characters, so each full path is 127 characters and overflows the 100-byte name
  // field. The "c" case instead fits its 125-character folder into the 155-byte ustar prefix.
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
  const std::vector<Listed> files{{deep + "/a", "a"}, {deep + "/b", "b"}, {deep + "/c", "c"}};
  TarBuilder tar;
  tar.long_name("jdk/" + deep + "/a").file("jdk/shortened-a", "a");
  tar.pax({{"path", "jdk/" + deep + "/b"}}).file("jdk/shortened-b", "b");
  tar.member(TarMember("c", '0').with_data("c").with_prefix("jdk/" + deep));
  EXPECT_EQ(run(testing::gzip(tar.bytes()), runtime_of("jdk", files)), "ok");
  EXPECT_EQ(read_file(staging_ / deep / "b"), "b");
}

TEST_F(ExtractTest, AFileLargerThanManyReadsIsFollowedByItsNeighbours) {
  const std::string big(3'000'000, 'b');
  const std::vector<Listed> files{{"big", big}, {"after", "after"}};
  TarBuilder tar;
  // A 3,000,000-byte member spans many reads; the pax record after it renames "x" to "after", so
  // reading it proves the stream stayed aligned past the big member.
  tar.file("big", big).pax({{"path", "after"}}).file("x", "after");
  EXPECT_EQ(run(testing::gzip(tar.bytes()), runtime_of("", files)), "ok");
  EXPECT_EQ(read_file(staging_ / "after"), "after");
}

const std::string kRefused = ": links and special files are not allowed";

struct HostileTar {
  std::string label;
  TarMember member;
  std::string expected;
  friend void PrintTo(const HostileTar& hostile, std::ostream* out) { *out << hostile.label; }
};

class HostileTarMembers : public ExtractTest, public ::testing::WithParamInterface<HostileTar> {};

// The regular file after the hostile member is never written, so a refusal stops the whole
// extraction.
TEST_P(HostileTarMembers, AreRefusedBeforeAnythingOfThemIsWritten) {
  TarBuilder tar;
  tar.directory("jdk/").member(GetParam().member).file("jdk/bin/java", "#!java");
  EXPECT_EQ(run_tar(tar), GetParam().expected);
  EXPECT_FALSE(std::filesystem::exists(staging_ / "bin")) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostileTarMembers,
    ::testing::Values(
        HostileTar{"symlink", TarMember("jdk/bin/java", '2').with_link("/etc/passwd"), "jdk/bin/java" + kRefused},
        HostileTar{"hardlink", TarMember("jdk/lib/modules", '1').with_link("jdk/bin/java"),
                   "jdk/lib/modules" + kRefused},
        HostileTar{"character device", TarMember("jdk/dev", '3'), "jdk/dev" + kRefused},
        HostileTar{"block device", TarMember("jdk/disk", '4'), "jdk/disk" + kRefused},
        HostileTar{"fifo", TarMember("jdk/pipe", '6'), "jdk/pipe" + kRefused},
        // The archive library reads these four as regular files.
        HostileTar{"contiguous file", TarMember("jdk/bin/java", '7').with_data("#!java"), "jdk/bin/java" + kRefused},
        HostileTar{"unknown type", TarMember("jdk/bin/java", 'Z').with_data("#!java"), "jdk/bin/java" + kRefused},
        HostileTar{"old GNU long name", TarMember("jdk/bin/java", 'N').with_data("#!java"), "jdk/bin/java" + kRefused},
        HostileTar{"GNU sparse file", TarMember("jdk/bin/java", 'S').with_data("#!java").with_gnu_magic(),
                   "jdk/bin/java" + kRefused},
        // The archive library steps over these without a member of their own.
        HostileTar{"volume label", TarMember("label", 'V').with_gnu_magic(), "label" + kRefused},
        HostileTar{"Solaris ACL", TarMember("jdk/bin/java", 'A').with_data(std::string("16\0user::rwx\0", 13)),
                   "jdk/bin/java" + kRefused},
        HostileTar{"bad header checksum", TarMember("jdk/bin/java", '0').with_data("#!java").with_bad_checksum(),
                   "io: Damaged tar archive"}));

TEST_F(ExtractTest, APaxSparseFileIsRefused) {
  TarBuilder tar;
  tar.pax({{"GNU.sparse.major", "1"},
           {"GNU.sparse.minor", "0"},
           {"GNU.sparse.name", "jdk/bin/java"},
           {"GNU.sparse.realsize", "6"}});
  // The data begins with the sparse map padded to a 512-byte block, then the six real bytes; the
  // refusal names the header path, not GNU.sparse.name.
  tar.file("jdk/bin/GNUSparseFile.0/java", "1\n0\n6\n" + std::string(506, '\0') + "#!java");
  EXPECT_EQ(run_tar(tar), "jdk/bin/GNUSparseFile.0/java" + kRefused);
  EXPECT_FALSE(std::filesystem::exists(staging_ / "bin"));
}

TEST_F(ExtractTest, NamesThatAreNotUtf8AreRefusedWithoutTheName) {
  TarBuilder plain;
  // 0xFF never occurs in UTF-8, and 0xC3 below is a lead byte with no continuation byte; the
  // message leaves the bad name out.
  plain.file("jdk/bin/\xFF", "x");
  EXPECT_EQ(run_tar(plain), "non-UTF-8 path in archive");
  TarBuilder pax;
  pax.pax({{"path", "jdk/bin/\xC3"}}).file("jdk/bin/x", "x");
  EXPECT_EQ(run_tar(pax), "non-UTF-8 path in archive");
}

TEST_F(ExtractTest, ATraversingMemberWritesNothingOutsideTheStagingFolder) {
  TarBuilder tar;
  tar.file("jdk/../../escaped.txt", "escaped");
  EXPECT_EQ(run_tar(tar), "jdk/../../escaped.txt: invalid path");
  // These are the two places the path lands, staging/../escaped.txt and one level higher,
  // depending on whether "jdk" is removed before resolving.
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(scratch_.path().parent_path() / "escaped.txt"));
}

TEST_F(ExtractTest, AnArchiveWithoutAListedFileFailsAtTheEnd) {
  TarBuilder tar;
  tar.file("jdk/bin/java", "#!java");
  // Reported only after the whole archive is read, with the listed path that has no prefix.
  EXPECT_EQ(run_tar(tar), "lib/modules is missing in archive");
}

TEST_F(ExtractTest, StreamsThatAreNotGzipOrAreCutShortAreReadErrors) {
  // An uncompressed tar where gzip is expected, and a gzip cut in half; only the "io: " prefix is
  // compared since the rest comes from the library.
  EXPECT_EQ(run(good_tar().bytes(), runtime_of("jdk", kFiles)).substr(0, 4), "io: ");
  const std::string gz = testing::gzip(good_tar().bytes());
  EXPECT_EQ(run(gz.substr(0, gz.size() / 2), runtime_of("jdk", kFiles)).substr(0, 4), "io: ");
}

TEST_F(ExtractTest, UnknownFormatAndMissingArchive) {
  // The archive is empty here because the unknown format is refused without reading it.
  EXPECT_EQ(run("", runtime_of("jdk", kFiles, "rar")), "format rar");
  std::filesystem::remove(archive_);
  EXPECT_EQ(outcome(extract(
                        testing::open_folder(scratch_.path()), "runtime-archive", runtime_of("jdk", kFiles), "runtime",
                        [] { return false; }, [] {}))
                .substr(0, 4),
            "io: ");
}

TEST_F(ExtractTest, CancelBeforeTheFirstMemberWritesNothing) {
  cancel_ = true;
  EXPECT_EQ(run_tar(good_tar()), "cancelled");
  EXPECT_TRUE(testing::tree(staging_).empty());
}

TEST_F(ExtractTest, HostileZipEntries) {
  const auto zip_runtime = runtime_of("", {{"bin/java", "#!java"}}, "zip");
  EXPECT_EQ(run(testing::zip({{"bin/java", "", 0120777, "/etc/passwd"}}), zip_runtime), "bin/java" + kRefused);
  // 020644 marks a character device, which the zip writer will not produce, so it is patched into
  // the central directory.
  EXPECT_EQ(run(testing::with_unix_mode(testing::zip({{"bin/java", "#!java"}}), "bin/java", 020644), zip_runtime),
            "bin/java" + kRefused);
  // The zip reader takes a backslash in a name for a folder separator; the name is checked as it
  // reads it.
  EXPECT_EQ(run(testing::zip({{"..\\escaped.txt", "x"}}), zip_runtime), "../escaped.txt: invalid path");
  EXPECT_EQ(run(testing::zip({{"../bin/java", "#!java"}}), zip_runtime), "../bin/java: invalid path");
  // A stream that is not a zip fails with the "zip: " prefix, unlike the "io: " of a damaged entry
  // below.
  EXPECT_EQ(run("this is not a zip archive", zip_runtime).substr(0, 5), "zip: ");

  std::string damaged = testing::zip({{"bin/java", "#!java"}});
  damaged[damaged.find("#!java")] = '?';  // stored bytes no longer match the entry's CRC
  EXPECT_EQ(run(damaged, zip_runtime).substr(0, 4), "io: ");
}

}  // namespace
}  // namespace quillmor::install::runtime
