/*
 * End-to-end tests of Installer::prepare against the fixture's release. They cover a cold install,
 * repeat runs that only check, warm checks that trust the saved index, cleaning of unlisted files,
 * failed downloads and saves, cancels, low disk space, and folders replaced by links before or
 * during a run. Each test runs prepare one or more times and judges the result by the files on
 * disk, the saved VerifiedIndex, the phase starts recorded from Progress, and the requests the
 * server logged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/pipeline_fixture.h"
#include "install/runtime/runtime_fixture.h"
#include "support/files.h"
#include "support/folder_swapper.h"
#include "support/run_task.h"
#include "support/small_volume.h"

namespace quillmor::install {
namespace {

namespace fs = std::filesystem;
using testing::kRetryWait;
using testing::PhaseStart;
using testing::read_file;
using testing::write_file;

// Adds a check of the finished folder and the total size of the game files to the fixture.
class PipelineTest : public testing::PipelineFixture {
 protected:
  // Every listed file is in place with its bytes, and the saved index names exactly the
  // targets' paths.
  void expect_installed() {
    for (const auto& [path, bytes] : game_files) EXPECT_EQ(read_file(game / path), bytes) << path;
    for (const auto& [name, bytes] : objects) EXPECT_EQ(read_file(object_path(name)), bytes) << name;
    for (const auto& [path, bytes] : runtime_files) EXPECT_EQ(read_file(game / "runtime" / path), bytes) << path;
    EXPECT_EQ(read_file(game / "assets/indexes/5.json"), asset_index);
    const auto index = saved_index();
    EXPECT_EQ(index.release_id, manifest.release_id);
    // The + 1 is the asset index file, which the index records alongside the targets.
    EXPECT_EQ(index.files.size(), all_targets() + 1);
    // A finished run leaves no temporary folder behind.
    EXPECT_FALSE(fs::exists(installer->temp_dir()));
  }

  // For the default release this is 40'000 + 90'000 = 130'000 bytes.
  std::uint64_t game_bytes() const {
    std::uint64_t n = 0;
    for (const auto& [path, bytes] : game_files) n += bytes.size();
    return n;
  }
};

TEST_F(PipelineTest, AColdInstallPlacesEveryFileAndReportsItsPhases) {
  ASSERT_TRUE(prepare(false).ok());
  expect_installed();
  // Only the two distinct objects are counted, because the copy of a.png shares its bytes.
  const std::uint64_t objects_bytes = 3'000 + 70'000;
  // The asset index is checked and fetched on its own first. Then all 6 targets are checked, one
  // download phase fetches 2 game files, 2 objects and 1 runtime archive, and the archive's 2
  // files are extracted.
  EXPECT_EQ(phases(),
            (std::vector<PhaseStart>{
                {Phase::Cleaning, 0, 0},
                {Phase::Checking, 1, 0},
                {Phase::Downloading, 1, asset_index.size()},
                {Phase::Checking, all_targets(), 0},
                {Phase::Downloading, game_files.size() + 2 + 1, game_bytes() + objects_bytes + runtime_archive.size()},
                {Phase::Extracting, runtime_files.size(), 0},
            }));
  EXPECT_EQ(last_record().done_files, runtime_files.size());
  // The executable flag from the manifest decides the mode: 0755 for bin/java, 0644 for the other
  // file.
  EXPECT_EQ(testing::mode_of(game / "runtime/bin/java") & 0777, 0755u);
  EXPECT_EQ(testing::mode_of(game / "runtime/lib/modules") & 0777, 0644u);
  // Two asset names with the same bytes: one file, fetched once.
  EXPECT_EQ(server
                .requests("/" + testing::sha1_of(objects["icons/a.png"]).substr(0, 2) + "/" +
                          testing::sha1_of(objects["icons/a.png"]))
                .size(),
            1u);
  // A run also creates a natives folder named by the release id.
  EXPECT_TRUE(fs::is_directory(game / ".quillmor/natives/2024.05.01-3"));
}

TEST_F(PipelineTest, ACompleteFolderIsOnlyChecked) {
  ASSERT_TRUE(prepare(false).ok());
  const std::size_t before = total_requests();
  ASSERT_TRUE(prepare(true).ok());
  // Not one request is made. With nothing to fetch, no download or extraction phase is reported.
  EXPECT_EQ(total_requests(), before);
  EXPECT_EQ(phases(), (std::vector<PhaseStart>{
                          {Phase::Cleaning, 0, 0}, {Phase::Checking, 1, 0}, {Phase::Checking, all_targets(), 0}}));
  expect_installed();
}

TEST_F(PipelineTest, AWarmCheckTrustsAssetFilesTheIndexVouchesForAndHashesEverythingElse) {
  ASSERT_TRUE(prepare(false).ok());
  // Bytes changed under an unchanged size and time: only hashing can tell.
  testing::flip_keeping_time(object_path("minecraft/sounds/b.ogg"));
  testing::flip_keeping_time(game / "mods/quillmor.jar");
  testing::flip_keeping_time(game / "runtime/lib/modules");

  // The second run, which is not a full check, hashes the game file and the runtime file again and
  // restores both. It trusts the index's entry for the asset object, so that object keeps its
  // flipped bytes.
  ASSERT_TRUE(prepare(false).ok());
  EXPECT_EQ(read_file(game / "mods/quillmor.jar"), game_files["mods/quillmor.jar"]);
  EXPECT_EQ(read_file(game / "runtime/lib/modules"), runtime_files["lib/modules"]);
  EXPECT_NE(read_file(object_path("minecraft/sounds/b.ogg")), objects["minecraft/sounds/b.ogg"]);

  // The full check starts from an empty index and so hashes the asset objects too.
  ASSERT_TRUE(prepare(true).ok());
  expect_installed();
}

TEST_F(PipelineTest, AFullCheckOfManyFilesFetchesExactlyTheDamagedOnes) {
  // More files than the check runs at once and lets run ahead of the result it takes.
  objects.clear();
  // 700 objects whose lengths are 20 + i % 40, that is 20 to 59 bytes, each drawn from its own
  // seed.
  for (unsigned i = 0; i < 700; ++i) {
    objects["many/" + std::to_string(i)] = testing::random_bytes(20 + i % 40, 1'000 + i);
  }
  // Calling publish again makes the manifest and the server's routes name the new objects.
  publish();
  ASSERT_TRUE(prepare(false).ok());
  const std::vector<std::string> damaged{"many/0", "many/517", "many/699"};
  for (const auto& name : damaged) testing::flip_keeping_time(object_path(name));

  const std::size_t before = total_requests();
  ASSERT_TRUE(prepare(true).ok());
  // Exactly one request per damaged object: the full check found all three and fetched nothing
  // else.
  EXPECT_EQ(total_requests() - before, damaged.size());
  for (const auto& [name, bytes] : objects) ASSERT_EQ(read_file(object_path(name)), bytes) << name;
  // The + 1 is the asset index; the game files and runtime files are counted as well.
  EXPECT_EQ(saved_index().files.size(), game_files.size() + objects.size() + runtime_files.size() + 1);
}

TEST_F(PipelineTest, ANewReleaseEmptiesTheIndexEvenWithoutTheFullCheck) {
  ASSERT_TRUE(prepare(false).ok());
  testing::flip_keeping_time(object_path("minecraft/sounds/b.ogg"));
  // Only the release id changes. Even without a full check, entries saved for the old release are
  // not trusted.
  manifest.release_id = "2024.05.02-1";
  ASSERT_TRUE(prepare(false).ok());
  // What the old release's index vouched for was hashed again, and the flipped object mended.
  EXPECT_EQ(read_file(object_path("minecraft/sounds/b.ogg")), objects["minecraft/sounds/b.ogg"]);
  EXPECT_EQ(saved_index().release_id, "2024.05.02-1");
  expect_installed();
}

TEST_F(PipelineTest, AnIndexThatCannotBeSavedFailsTheRunUnlessTheRunFailedFirst) {
  // A mount point in the way of the index's temporary file: nothing can clear that name.
  fs::create_directories(game / ".quillmor/index.json.tmp");
  auto blocker = quillmor::testing::SmallVolume::mount_on(game / ".quillmor/index.json.tmp", 4096);
  if (!blocker) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  // The game file download fails with a 404. The run reports that network_error, not the failure
  // to save the index that follows it.
  server.serve("/files/mods/quillmor.jar", quillmor::testing::Route(game_files["mods/quillmor.jar"],
                                                                    {quillmor::testing::Fault::Status}, true, 0, 404));
  auto failed = prepare(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "network_error");

  server.serve("/files/mods/quillmor.jar", quillmor::testing::Route(game_files["mods/quillmor.jar"]));
  // The downloads succeed now, so the failure to save the index is what fails the run.
  auto unsaved = prepare(false);
  ASSERT_FALSE(unsaved.ok());
  EXPECT_EQ(unsaved.error().code(), "storage_unavailable");
  // The files themselves are in place; only the record of them is missing.
  EXPECT_EQ(read_file(game / "mods/quillmor.jar"), game_files["mods/quillmor.jar"]);
  EXPECT_FALSE(fs::exists(game / ".quillmor/index.json"));
}

TEST_F(PipelineTest, ARunThatThrowsStillSavesTheIndexAndRemovesTheTemporaryFolder) {
  ASSERT_TRUE(prepare(false).ok());
  // Removing the index shows that the one found afterwards was written by the run that throws.
  fs::remove(game / ".quillmor/index.json");
  auto throw_during_the_main_check = [this](const Progress& p) {
    // Throws on the first record of the all-targets check, after the asset index has already been
    // verified.
    if (p.phase == Phase::Checking && p.total_files == all_targets() && p.done_files == 0) {
      throw std::runtime_error("a failing progress receiver");
    }
  };
  // The exception leaves prepare as an exception instead of becoming an error Result.
  EXPECT_THROW(static_cast<void>(prepare(true, throw_during_the_main_check)), std::runtime_error);
  const auto index = saved_index();
  EXPECT_EQ(index.release_id, manifest.release_id);
  EXPECT_TRUE(index.files.contains("assets/indexes/5.json"));
  EXPECT_FALSE(fs::exists(installer->temp_dir()));
  // The lock is released even on an exception.
  EXPECT_TRUE(installer->lock.available());
}

TEST_F(PipelineTest, AnAssetFolderThatIsALinkIsReplacedAndEveryObjectInItFetchedAgain) {
  // Two more objects that share their folder with "icons/a.png".
  const std::string shard = testing::sha1_of(objects["icons/a.png"]).substr(0, 2);
  // Draws 500-byte objects from successive seeds until two more have a hash that starts like
  // a.png's, so all three share one shard folder.
  for (unsigned seed = 100; objects.size() < 5; ++seed) {
    std::string bytes = testing::random_bytes(500, seed);
    if (testing::sha1_of(bytes).substr(0, 2) == shard) objects["shared/" + std::to_string(seed)] = std::move(bytes);
  }
  publish();
  ASSERT_TRUE(prepare(false).ok());

  // The folder becomes a link to a copy outside the game folder from which one object is gone.
  const fs::path folder = game / "assets/objects" / shard;
  const fs::path outside = dir / "outside-objects";
  // The copy outside holds all three objects of the shard. After a.png's object is removed from
  // it, two remain, which the last check expects to be unchanged.
  fs::copy(folder, outside);
  fs::remove_all(folder);
  fs::create_directory_symlink(outside, folder);
  fs::remove(outside / testing::sha1_of(objects["icons/a.png"]));

  ASSERT_TRUE(prepare(false).ok());
  // The run replaces the link with a real folder and fetches into it, rather than trusting the
  // files seen through the link.
  EXPECT_FALSE(fs::is_symlink(folder));
  expect_installed();
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2)
      << "the link's target is left alone";
}

TEST_F(PipelineTest, OneChangedRuntimeFileReinstallsTheWholeRuntimeAsOneArchive) {
  ASSERT_TRUE(prepare(false).ok());
  // The runtime's launcher file changes, and an unlisted file appears in the runtime root.
  write_file(game / "runtime/bin/java", "changed");
  write_file(game / "runtime/stray", "not listed");
  ASSERT_TRUE(prepare(false).ok());
  // Only the runtime archive is downloaded again, and all of its files are extracted, even though
  // just one file differed.
  EXPECT_EQ(phases(), (std::vector<PhaseStart>{{Phase::Cleaning, 0, 0},
                                               {Phase::Checking, 1, 0},
                                               {Phase::Checking, all_targets(), 0},
                                               {Phase::Downloading, 1, runtime_archive.size()},
                                               {Phase::Extracting, runtime_files.size(), 0}}));
  // Two requests in all: one for the cold install and one for this run.
  EXPECT_EQ(server.requests("/runtime.tar.gz").size(), 2u);
  expect_installed();
  // The stray file is gone because the runtime root is replaced as a whole.
  EXPECT_FALSE(fs::exists(game / "runtime/stray"));
}

TEST_F(PipelineTest, CleaningRemovesWhatTheManifestDoesNotListAndALinkIsFetchedAgain) {
  ASSERT_TRUE(prepare(false).ok());
  // Inputs for cleaning: a file listed only for another processor, a file the manifest does not
  // list, an empty folder tree, a file outside the managed folders, an old natives folder, and a
  // game file replaced by a link to identical bytes outside the game folder.
  write_file(game / "mods/intel-only.jar", "for another processor");
  write_file(game / "mods/user-added.jar", "x");
  fs::create_directories(game / "mods/empty/emptier");
  write_file(game / "saves/world.dat", "not managed");
  write_file(game / ".quillmor/natives/2023.01.01-1/old.dylib", "stale");
  write_file(dir / "elsewhere.jar", game_files["libraries/lib.jar"]);
  fs::remove(game / "libraries/lib.jar");
  fs::create_symlink(dir / "elsewhere.jar", game / "libraries/lib.jar");

  ASSERT_TRUE(prepare(false).ok());
  expect_installed();
  // The link is removed rather than followed, so the file it pointed to stays as it was.
  EXPECT_FALSE(fs::is_symlink(game / "libraries/lib.jar"));
  EXPECT_EQ(read_file(dir / "elsewhere.jar"), game_files["libraries/lib.jar"]);
  EXPECT_FALSE(fs::exists(game / "mods/intel-only.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/user-added.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/empty"));
  EXPECT_FALSE(fs::exists(game / ".quillmor/natives/2023.01.01-1"));
  EXPECT_EQ(read_file(game / "saves/world.dat"), "not managed");
  // The linked file was not trusted and was fetched again: one request for the cold install and
  // one for this run.
  EXPECT_EQ(server.requests("/files/libraries/lib.jar").size(), 2u);
}

TEST_F(PipelineTest, TheIndexIsPrunedOfPathsNoTargetNames) {
  ASSERT_TRUE(prepare(false).ok());
  auto index = saved_index();
  // Adds an entry for a path that no target names and saves the edited index directly.
  index.files["assets/objects/00/gone"] = {1, 1, std::string(40, '0')};
  ASSERT_TRUE(files::VerifiedIndex::save(index, game).ok());
  ASSERT_TRUE(prepare(false).ok());
  EXPECT_FALSE(saved_index().files.contains("assets/objects/00/gone"));
  EXPECT_EQ(saved_index().files.size(), all_targets() + 1);
}

TEST_F(PipelineTest, ACancelDuringTheMainCheckKeepsWhatWasVerified) {
  ASSERT_TRUE(prepare(false).ok());
  // Pressed as the main check starts: seen at the first result taken.
  auto cancel_as_the_main_check_starts = [this](const Progress& p) {
    // Cancels on the first record of the all-targets check. total_files > 1 tells it apart from
    // the asset index check, which has 1 file.
    if (p.phase == Phase::Checking && p.total_files > 1 && p.done_files == 0) installer->cancel.set(true);
  };
  const auto result = prepare(true, cancel_as_the_main_check_starts);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  // The full check emptied the index; the asset index was verified before the cancel.
  const auto index = saved_index();
  // Only the asset index is left, because the cancel came before any target's result was taken.
  EXPECT_EQ(index.files.size(), 1u);
  EXPECT_TRUE(index.files.contains("assets/indexes/5.json"));
  EXPECT_FALSE(fs::exists(installer->temp_dir()));
  installer->cancel.set(false);
}

TEST_F(PipelineTest, AFailedDownloadEndsTheRunButKeepsTheIndexOfWhatWasDone) {
  // Every request for this one game file gets a 404.
  server.serve("/files/mods/quillmor.jar", quillmor::testing::Route(game_files["mods/quillmor.jar"],
                                                                    {quillmor::testing::Fault::Status}, true, 0, 404));
  const auto result = prepare(false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "network_error");
  const auto index = saved_index();
  EXPECT_TRUE(index.files.contains("assets/indexes/5.json"));
  // The failed file is neither recorded nor placed, and the temporary folder is still removed.
  EXPECT_FALSE(index.files.contains("mods/quillmor.jar"));
  EXPECT_FALSE(fs::exists(installer->temp_dir()));
  EXPECT_FALSE(fs::exists(game / "mods/quillmor.jar"));
}

TEST_F(PipelineTest, PrepareRefusesWhileLockedWhenCancelledAndWithoutARuntime) {
  {
    // While the lock is held, prepare refuses at once.
    auto held = installer->lock.try_acquire();
    const auto busy = prepare(false);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code(), "install_in_progress");
  }
  // A cancel that is set before the run starts is honoured right away.
  installer->cancel.set(true);
  const auto cancelled = prepare(false);
  installer->cancel.set(false);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code(), "install_cancelled");

  // The only runtime is now for x86_64, but prepare runs for aarch64.
  manifest.runtimes.front().arch = "x86_64";
  const auto unsupported = prepare(false);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().code(), "platform_unsupported");
  // The refusal comes before the game folder is created or any request is made.
  EXPECT_FALSE(fs::exists(game));
  EXPECT_EQ(total_requests(), 0u);
}

TEST_F(PipelineTest, TooLittleFreeSpaceStopsBeforeAnyMainDownloadWithTrueNumbers) {
  // A 4 MiB tmpfs is far too small for this release.
  auto volume = quillmor::testing::SmallVolume::mount(4 * 1024 * 1024);
  if (!volume) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  installer =
      std::make_unique<Installer>(client, volume->path() / "game", InstallerOptions{server.url(""), kRetryWait});
  const auto result = prepare(false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "disk_space_low");
  std::uint64_t extract = 0;
  for (const auto& [path, bytes] : runtime_files) extract += bytes.size();
  // The total needed is the game files, the 73'000 bytes of distinct objects, the runtime archive
  // and its extracted files, plus a further 209'715'200 bytes (200 MiB).
  const std::uint64_t needed = game_bytes() + 73'000 + runtime_archive.size() + extract + 209'715'200;
  ASSERT_TRUE(result.error().details().contains("freeBytes"));
  EXPECT_EQ(result.error().details().at("neededBytes"), needed);
  const std::uint64_t free_bytes = result.error().details().at("freeBytes");
  EXPECT_GT(free_bytes, 0u);
  EXPECT_LT(free_bytes, 4u * 1024 * 1024);
  // The space check comes before the main downloads, so neither the archive nor a game file was
  // requested.
  EXPECT_EQ(server.requests("/runtime.tar.gz").size(), 0u);
  EXPECT_EQ(server.requests("/files/mods/quillmor.jar").size(), 0u);
}

TEST_F(PipelineTest, FreeSpaceEqualToTheNeedIsEnoughAndOneByteLessIsNot) {
  auto volume = quillmor::testing::SmallVolume::mount(4 * 1024 * 1024);
  if (!volume) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  // A second installer on the small volume, used only to call check_space.
  Installer small(client, volume->path() / "game", InstallerOptions{server.url("")});
  auto check = [&](std::uint64_t needed) { return testing::run(runtime, small.check_space(needed)); };
  const std::uint64_t free_bytes = fs::space(volume->path()).available;
  // The boundary case: needing exactly the available bytes passes, while one more fails with both
  // numbers in the details.
  EXPECT_TRUE(check(free_bytes).ok());
  const auto low = check(free_bytes + 1);
  ASSERT_FALSE(low.ok());
  EXPECT_EQ(low.error(),
            Error::with_details("disk_space_low", {{"neededBytes", free_bytes + 1}, {"freeBytes", free_bytes}}));
}

TEST_F(PipelineTest, ARefusedRuntimeArchiveLeavesTheOldRuntimeInPlace) {
  ASSERT_TRUE(prepare(false).ok());
  write_file(game / "runtime/bin/java", "changed");
  testing::TarBuilder tar;
  // The archive holds a link at jdk/bin/java pointing to an absolute path. Its hash and size go
  // into the manifest, so only the check of the archive's entries can refuse it.
  tar.directory("jdk/").symlink("jdk/bin/java", "/etc/passwd");
  runtime_archive = testing::gzip(tar.bytes());
  manifest.runtimes.front().sha256 = text::sha256_hex(runtime_archive);
  manifest.runtimes.front().size = runtime_archive.size();
  server.serve("/runtime.tar.gz", quillmor::testing::Route(runtime_archive));

  ::testing::internal::CaptureStderr();
  const auto result = prepare(false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "manifest_invalid");
  EXPECT_NE(said.find("quillmor: runtime archive: jdk/bin/java: links and special files are not allowed\n"),
            std::string::npos)
      << said;
  // The old runtime, including its changed file, stays as it was because the refused archive never
  // replaced it.
  EXPECT_EQ(read_file(game / "runtime/bin/java"), "changed");
  EXPECT_EQ(read_file(game / "runtime/lib/modules"), runtime_files["lib/modules"]);
  EXPECT_FALSE(fs::exists(installer->temp_dir()));
}

TEST_F(PipelineTest, ACancelAsTheExtractionStartsLeavesTheOldRuntimeInPlace) {
  ASSERT_TRUE(prepare(false).ok());
  write_file(game / "runtime/bin/java", "changed");
  auto cancel_as_extraction_starts = [this](const Progress& p) {
    // Cancels on the first extraction record.
    if (p.phase == Phase::Extracting) installer->cancel.set(true);
  };
  const auto result = prepare(false, cancel_as_extraction_starts);
  installer->cancel.set(false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "install_cancelled");
  // The runtime is not replaced, so the changed file stays as it is.
  EXPECT_EQ(read_file(game / "runtime/bin/java"), "changed");
}

// The runtime root is made only by the swap of a complete copy: a first install cancelled
// before that leaves no trace of it, however far the other files got.
TEST_F(PipelineTest, ACancelledFirstInstallLeavesNothingAtTheRuntimeRoot) {
  struct Moment {
    const char* what;
    Phase phase;
    std::uint64_t more_files_than;  // the asset index downloads alone first
  };
  const Moment moments[] = {{"as the game files download", Phase::Downloading, 1},
                            {"as the extraction starts", Phase::Extracting, 0}};
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.what);
    // Each moment starts with no game folder at all, making the run a first install.
    fs::remove_all(game);
    auto cancel_in_phase = [this, &moment](const Progress& p) {
      if (p.phase == moment.phase && p.total_files > moment.more_files_than) installer->cancel.set(true);
    };
    const auto result = prepare(false, cancel_in_phase);
    installer->cancel.set(false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "install_cancelled");
    // symlink_status also catches a dangling link at the runtime root.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "runtime")));
  }
  // After the cancelled runs, a normal run still completes the install.
  ASSERT_TRUE(prepare(false).ok());
  expect_installed();
}

// Only looked at, a runtime folder that is a link still lets no file behind it pass: the whole
// runtime comes again, and what the link points to stays as it was.
TEST_F(PipelineTest, ARuntimeFolderThatIsALinkReinstallsTheRuntime) {
  ASSERT_TRUE(prepare(false).ok());
  const fs::path outside = dir / "outside-bin";
  // The runtime's bin folder is moved outside and replaced by a link to the copy.
  fs::copy(game / "runtime/bin", outside);
  fs::remove_all(game / "runtime/bin");
  fs::create_directory_symlink(outside, game / "runtime/bin");

  ASSERT_TRUE(prepare(false).ok());
  // The runtime is fetched a second time.
  EXPECT_EQ(server.requests("/runtime.tar.gz").size(), 2u);
  EXPECT_FALSE(fs::is_symlink(game / "runtime/bin"));
  expect_installed();
  // The copy behind the link keeps its bytes.
  EXPECT_EQ(read_file(outside / "java"), runtime_files["bin/java"]);
}

// A link at a folder of the launcher's own on the way to what a preparation writes, replaces or
// removes, to an outside folder that holds entries of the same names: the run works as ever,
// inside the game folder, and nothing outside changes. Some links are put there during the
// run, after the folder they replace was last made.
TEST_F(PipelineTest, ALinkAtAFolderOfTheLaunchersOwnNeverLeadsAWriteOrARemovalOutside) {
  enum class When { Before, Extracting, AllChecked };
  struct Case {
    const char* linked;
    When when;
    bool warm;  // over a folder that a run has completed
  };
  const std::string release = manifest.release_id;
  // Each case names a path to turn into a link to outside. Before plants the link ahead of the
  // run, Extracting plants it at the first extraction record, and AllChecked plants it once the
  // all-targets check reports every target done.
  const Case cases[] = {
      {".quillmor", When::Before, false},
      {".quillmor", When::Before, true},
      {".quillmor/tmp", When::Before, false},
      {".quillmor/natives", When::Before, false},
      {".quillmor/natives/2024.05.01-3", When::Before, true},
      {".quillmor/tmp/runtime", When::Extracting, false},
      // After the last check, before the index is saved and the temporary folder removed.
      {".quillmor", When::AllChecked, true},
  };
  const fs::path outside = dir / "outside";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.linked) + (c.when == When::Before ? " before" : " during") +
                 (c.warm ? " a warm run" : " a cold run"));
    fs::remove_all(game);
    fs::remove_all(outside);
    // The outside folder holds entries under the names the launcher's folders use, so any write or
    // removal through a link would show in the snapshot.
    for (const char* name :
         {"index.json", "tmp/precious", "tmp/runtime-archive", "natives/precious", "precious", "runtime-archive",
          "runtime/bin/java", "bin/java", "2024.05.01-3/precious", "index.json.tmp/inner", "tmp/runtime/bin/java"}) {
      write_file(outside / name, "not the launcher's");
    }
    const auto before = testing::snapshot(outside);
    // A warm case completes a run first, so the link takes the place of folders that already
    // exist.
    if (c.warm) {
      ASSERT_TRUE(prepare(false).ok());
    }
    auto plant = [&, linked = game / c.linked] {
      // An existing folder is moved aside rather than deleted, and its parent is created in case
      // it does not exist yet.
      if (fs::exists(fs::symlink_status(linked))) fs::rename(linked, dir / "moved-away");
      fs::create_directories(linked.parent_path());
      fs::create_directory_symlink(outside, linked);
    };
    if (c.when == When::Before) plant();
    bool planted = c.when == When::Before;
    // Runs on every progress record and plants the link only once, when its moment comes.
    auto during = [&](const Progress& p) {
      if (planted) return;
      const bool extracting = c.when == When::Extracting && p.phase == Phase::Extracting;
      const bool checked = c.when == When::AllChecked && p.phase == Phase::Checking && p.total_files == all_targets() &&
                           p.done_files == p.total_files;
      if (extracting || checked) {
        plant();
        planted = true;
      }
    };
    ASSERT_TRUE(prepare(false, during).ok());
    // Confirms that the moment came, so the case was really exercised.
    EXPECT_TRUE(planted);
    EXPECT_FALSE(fs::is_symlink(game / c.linked));
    expect_installed();
    EXPECT_EQ(testing::snapshot(outside), before);
    // Clears what was moved aside before the next case.
    fs::remove_all(dir / "moved-away");
  }
}

// Another account that can write the game folder exchanges a folder of the launcher's with a
// link to a folder of the user's elsewhere, for a few microseconds at a time, while run after run
// prepares the folder: a run may fail, but nothing outside ever changes, and once the swapping
// stops the next run installs everything.
TEST_F(PipelineTest, AFolderSwappedForALinkWhileRunsWorkNeverLeadsAWriteOrARemovalOutside) {
  struct Case {
    const char* swapped;
    // Each run fetches a game file and the runtime again, through the temporary folder.
    bool downloads;
    int rounds;
  };
  const Case cases[] = {
      {".quillmor", false, 150},
      {".quillmor", true, 100},
      {".quillmor/tmp", true, 150},
  };
  const fs::path outside = dir / "outside";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.swapped) + (c.downloads ? ", runs with downloads" : ", warm runs"));
    fs::remove_all(game);
    fs::remove_all(outside);
    for (const char* name : {"index.json", "index.json.tmp/inner", "tmp/precious", "tmp/runtime-archive",
                             "tmp/runtime/bin/java", "natives/precious", "natives/2024.05.01-3/precious", "precious",
                             "runtime-archive", "runtime/bin/java", "2024.05.01-3/precious", "logs/launch.log"}) {
      write_file(outside / name, "not the launcher's");
    }
    const auto before = testing::snapshot(outside);
    // A complete install comes first, so the folder to swap exists.
    ASSERT_TRUE(prepare(false).ok());
    std::uint64_t swaps = 0;
    {
      // The swapper works only while this block lasts; its count of swaps is read before the block
      // ends.
      testing::FolderSwapper swapper(game / c.swapped, outside);
      for (int round = 0; round < c.rounds; ++round) {
        if (c.downloads) {
          fs::remove(game / "mods/quillmor.jar");
          fs::remove(game / "runtime/bin/java");
        }
        (void)prepare(false);
        // The snapshot is compared after every run, stopping at the first change so the round can
        // be reported.
        if (testing::snapshot(outside) != before) {
          ADD_FAILURE() << "the outside changed in round " << round;
          break;
        }
      }
      swaps = swapper.swaps();
    }
    // A nonzero swap count shows the swaps really happened during the runs.
    EXPECT_GT(swaps, 0u);
    // Once the swapping has stopped, a run succeeds and leaves a complete install.
    ASSERT_TRUE(prepare(false).ok());
    expect_installed();
  }
}

}  // namespace
}  // namespace quillmor::install
