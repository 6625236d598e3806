/*
 * Tests the cleaning of the game folder. `clean_managed_dirs` removes everything in the named
 * folders that is not in a KeepSet of game-relative paths. `prepare_natives` leaves only the given
 * release's folder under ".quillmor/natives" and returns its path. Each test builds a tree in a
 * scratch game folder and runs one call, then compares the result with `tree`, which maps each
 * relative path to its kind. The cases cover links, which are removed and never followed, names in
 * another letter case, and names that are not UTF-8.
 */
#include "install/files/clean.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::install::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every entry below `root`: "f" for files, "d" for folders, "l" for links.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A default recursive iterator does not descend into linked folders, so a link appears once as
  // "l" and its target's contents are not listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // `is_symlink` is tested first because `is_directory` follows links and would report a link to
    // a folder as "d".
    out[relative] = it->is_symlink() ? "l" : it->is_directory() ? "d" : "f";
  }
  return out;
}

class CleanTest : public ::testing::Test {
 protected:
  TempDir scratch_;
  // The game folder sits inside the scratch folder, so "outside" folders can be placed next to it.
  const fs::path game_ = scratch_.path() / "game";
};

TEST_F(CleanTest, KeepsListedFilesAndRemovesEverythingElseInManagedFolders) {
  write_file(game_ / "mods/kept.jar", "k");
  write_file(game_ / "mods/extra.jar", "x");
  write_file(game_ / "mods/sub/deeper/kept.txt", "k");
  write_file(game_ / "mods/sub/gone.txt", "x");
  fs::create_directories(game_ / "mods/empty/emptier");
  write_file(game_ / "saves/world.dat", "unmanaged");
  write_file(game_ / "outside.txt", "unmanaged");
  // A link inside a managed folder, pointing at a file outside it. The link goes away; its target
  // stays (642).
  fs::create_symlink(game_ / "outside.txt", game_ / "mods/link.jar");
  // "mods/never-there.jar" shows that a kept path with no file behind it is no error.
  const KeepSet keep{"mods/kept.jar", "mods/sub/deeper/kept.txt", "mods/never-there.jar"};

  // "missing" does not exist, which is no error either.
  ASSERT_TRUE(clean_managed_dirs(game_, {"mods", "missing"}, keep).ok());

  // "mods/sub" stays because it holds a kept file, while "mods/empty" and the files not listed are
  // gone. "saves" is not managed and is left alone.
  EXPECT_EQ(tree(game_), (std::map<std::string, std::string>{{"mods", "d"},
                                                             {"mods/kept.jar", "f"},
                                                             {"mods/sub", "d"},
                                                             {"mods/sub/deeper", "d"},
                                                             {"mods/sub/deeper/kept.txt", "f"},
                                                             {"outside.txt", "f"},
                                                             {"saves", "d"},
                                                             {"saves/world.dat", "f"}}));
  EXPECT_EQ(read_file(game_ / "outside.txt"), "unmanaged");
}

TEST_F(CleanTest, AnEmptiedManagedFolderStays) {
  write_file(game_ / "mods/extra.jar", "x");
  ASSERT_TRUE(clean_managed_dirs(game_, {"mods"}, {}).ok());
  // The folder itself is kept even after every entry in it is removed.
  EXPECT_EQ(tree(game_), (std::map<std::string, std::string>{{"mods", "d"}}));
}

TEST_F(CleanTest, AManagedNameThatIsNotAFolderIsRemovedWithoutFollowingIt) {
  write_file(game_ / "mods", "a file");
  const fs::path outside = scratch_.path() / "outside";
  write_file(outside / "precious.txt", "keep");
  fs::create_symlink(outside, game_ / "libraries");
  // The keep entry under "libraries" does not save the link, and the file outside is not removed
  // through it.
  ASSERT_TRUE(clean_managed_dirs(game_, {"mods", "libraries"}, {"libraries/precious.txt"}).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "mods")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "libraries")));
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
}

TEST_F(CleanTest, AFileWithOtherLetterCaseIsKeptOnlyWhenItIsTheSameFile) {
  // On this case-sensitive volume the manifest's spelling does not exist: the other one goes.
  write_file(game_ / "mods/Quillmor.jar", "q");
  // A hard link shows what a case-insensitive volume shows for two spellings: one device and
  // inode. Letter case is folded beyond ASCII.
  write_file(game_ / "mods/ÄPFEL.jar", "a");
  fs::create_hard_link(game_ / "mods/ÄPFEL.jar", game_ / "mods/äpfel.jar");
  // The manifest spells "quillmor.jar", which does not exist on this case-sensitive volume, so
  // "Quillmor.jar" goes. "ÄPFEL.jar" stays because it is the same file as the kept spelling.
  ASSERT_TRUE(clean_managed_dirs(game_, {"mods"}, {"mods/quillmor.jar", "mods/äpfel.jar"}).ok());
  EXPECT_FALSE(fs::exists(game_ / "mods/Quillmor.jar"));
  EXPECT_TRUE(fs::exists(game_ / "mods/ÄPFEL.jar"));
  EXPECT_TRUE(fs::exists(game_ / "mods/äpfel.jar"));
}

TEST_F(CleanTest, NamesThatAreNotUtf8AreRemovedByTheirOwnBytes) {
  write_file(game_ / "mods" / "bad-\xFF.jar", "x");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(clean_managed_dirs(game_, {"mods"}, {"mods/kept.jar"}).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quillmor: removing file not in the manifest: mods/bad-\xEF\xBF\xBD.jar\n");
  EXPECT_FALSE(fs::exists(game_ / "mods" / "bad-\xFF.jar"));
}

TEST_F(CleanTest, NativesHoldOnlyTheCurrentRelease) {
  write_file(game_ / ".quillmor/natives/2024.01.01-1/lib.dylib", "old");
  write_file(game_ / ".quillmor/natives/stray-file", "x");
  write_file(game_ / ".quillmor/natives/2024.05.01-3/lib.dylib", "current");
  // The old release folder and the stray file go; the current release and its contents stay.
  auto natives = prepare_natives(game_, "2024.05.01-3");
  ASSERT_TRUE(natives.ok());
  EXPECT_EQ(*natives, game_ / ".quillmor/natives/2024.05.01-3");
  EXPECT_EQ(tree(game_ / ".quillmor/natives"),
            (std::map<std::string, std::string>{{"2024.05.01-3", "d"}, {"2024.05.01-3/lib.dylib", "f"}}));
}

TEST_F(CleanTest, NativesBehindALinkAreNotEmptiedThroughIt) {
  const fs::path outside = scratch_.path() / "outside";
  write_file(outside / "precious.txt", "keep");
  fs::create_directories(game_ / ".quillmor");
  // ".quillmor/natives" is a link to a folder outside the game folder.
  fs::create_symlink(outside, game_ / ".quillmor/natives");
  auto natives = prepare_natives(game_, "2024.05.01-3");
  ASSERT_TRUE(natives.ok());
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
  // After preparation, `symlink_status` shows a real folder here, so the link itself has been
  // replaced and its target left alone.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game_ / ".quillmor/natives")));
  EXPECT_TRUE(fs::is_directory(*natives));
}

}  // namespace
}  // namespace quillmor::install::files
