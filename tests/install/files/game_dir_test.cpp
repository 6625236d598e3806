#include "install/files/game_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::install::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(Resolve, AppendsEachPieceAsOneComponent) {
  const fs::path game = "/data/game";
  const fs::path out = resolve(game, "assets/objects/ab/abcdef");
  std::vector<std::string> pieces;
  for (const auto& piece : out) pieces.push_back(piece.string());
  EXPECT_EQ(pieces, (std::vector<std::string>{"/", "data", "game", "assets", "objects", "ab", "abcdef"}));
  EXPECT_EQ(resolve(game, "client.jar"), game / "client.jar");
}

TEST(Resolve, JoinsAsAppendingEachPieceToAPathDoes) {
  struct Case {
    const char* game;
    const char* relative;
    const char* joined;
  };
  for (const Case& c : {Case{"/data/game/", "a/b", "/data/game/a/b"}, Case{"", "a/b", "a/b"}, Case{"/", "a", "/a"},
                        Case{"game", "a//b", "game/a/b"}, Case{"game", "a/", "game/a/"}}) {
    fs::path appended = c.game;
    std::string_view rest = c.relative;
    for (;;) {
      const auto slash = rest.find('/');
      appended /= fs::path(std::string(rest.substr(0, slash)));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    EXPECT_EQ(resolve(c.game, c.relative).native(), c.joined) << c.game << " + " << c.relative;
    EXPECT_EQ(resolve(c.game, c.relative).native(), appended.native()) << c.game << " + " << c.relative;
  }
}

TEST(EnsureParentDirs, CreatesTheMissingFoldersAndTheGameDirectory) {
  TempDir dir;
  const fs::path game = dir / "not-yet/game";
  const fs::path destination = resolve(game, "libraries/a/b/c.jar");
  ASSERT_TRUE(ensure_parent_dirs(game, destination).ok());
  EXPECT_TRUE(fs::is_directory(game / "libraries/a/b"));
  EXPECT_FALSE(fs::exists(destination));
  // A file right in the game directory needs no more than the game directory.
  EXPECT_TRUE(ensure_parent_dirs(game, game / "options.txt").ok());
}

// A plain file where the folder "mods" must be, and a link to `outside` where "config/linked" must be.
void plant_obstacles(const fs::path& game, const fs::path& outside) {
  fs::create_directories(outside);
  write_file(game / "mods", "a plain file");
  fs::create_directories(game / "config");
  fs::create_directory_symlink(outside, game / "config/linked");
}

TEST(EnsureParentDirs, ReplacesFilesAndLinksThatStandWhereAFolderMustBe) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  plant_obstacles(game, outside);

  ASSERT_TRUE(ensure_parent_dirs(game, game / "mods/x.jar").ok());
  ASSERT_TRUE(ensure_parent_dirs(game, game / "config/linked/deep/y.txt").ok());

  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "mods")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "config/linked")));
  EXPECT_TRUE(fs::is_directory(game / "config/linked/deep"));
  // The link was replaced, not followed: nothing appeared where it pointed.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(EnsureParentDirs, RefusesPathsOutsideTheGameDirectory) {
  TempDir dir;
  const fs::path game = dir / "game";
  const std::vector<fs::path> outside = {
      dir / "elsewhere/file",
      dir / "gamer/file",  // a sibling whose name only starts like the game directory's
      game / ".." / "escape/file",
      game / "a/../../escape/file",
  };
  for (const auto& path : outside) {
    SCOPED_TRACE(path.string());
    auto result = ensure_parent_dirs(game, path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "path outside the game directory");
    EXPECT_EQ(result.error().errno_value(), 0);
  }
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  // Spelling differences that name the same folder are inside.
  EXPECT_TRUE(ensure_parent_dirs(dir / "game/", dir / "game/./sub//file").ok());
  EXPECT_TRUE(fs::is_directory(game / "sub"));
}

// Many folders at once, as ensure_parent_dirs makes the parent of one path: what stands in the
// way of a folder that several share is replaced once, and nothing leaves the game directory.
TEST(EnsureFolders, MakesEveryFolderOnTheWayARealFolderAndRefusesWhatCouldLeave) {
  TempDir dir;
  const fs::path game = dir / "not-yet/game";
  const fs::path outside = dir / "outside";
  plant_obstacles(game, outside);

  ASSERT_TRUE(ensure_folders(game, {"mods", "config/linked/deep", "config/linked/other/x", "config-b", "a/b/c"}).ok());
  for (const char* folder :
       {"mods", "config/linked", "config/linked/deep", "config/linked/other/x", "config-b", "a/b/c"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / folder))) << folder;
  }
  EXPECT_TRUE(fs::is_empty(outside));

  for (const char* folder : {"../escape", "a/../../escape", "a//b", "./a", "a/"}) {
    SCOPED_TRACE(folder);
    auto result = ensure_folders(game, {"fine", folder});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "path outside the game directory");
  }
  EXPECT_FALSE(fs::exists(dir / "not-yet/escape"));
  EXPECT_FALSE(fs::exists(game / "fine"));
}

TEST(FoldersAreReal, AnswersFalseForALinkOrAFileOnTheWayAndTouchesNothing) {
  TempDir dir;
  const fs::path game = dir / "game";
  write_file(game / "runtime/lib/x", "x");
  write_file(dir / "outside/java", "x");
  struct Case {
    const char* what;
    std::vector<std::string> folders;
    bool real;
  };
  fs::create_directory_symlink(dir / "outside", game / "runtime/bin");
  write_file(game / "runtime/file", "x");
  fs::create_symlink(dir / "gone", game / "runtime/dangling");
  const Case cases[] = {
      {"real folders", {"runtime", "runtime/lib"}, true},
      {"folders not there yet", {"runtime/new/deeper", "other/a"}, true},
      {"a link to a folder", {"runtime/lib", "runtime/bin"}, false},
      {"a folder inside a link", {"runtime/bin/deeper"}, false},
      {"a file", {"runtime/file/x"}, false},
      {"a dangling link", {"runtime/dangling"}, false},
  };
  for (const auto& c : cases) {
    auto real = folders_are_real(game, c.folders);
    ASSERT_TRUE(real.ok()) << c.what << ": " << real.error().message();
    EXPECT_EQ(*real, c.real) << c.what;
  }
  EXPECT_TRUE(fs::is_symlink(game / "runtime/bin"));
  EXPECT_FALSE(fs::exists(game / "runtime/new"));
  EXPECT_FALSE(fs::exists(game / "other"));
  auto outside = folders_are_real(game, {"../outside"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message(), "path outside the game directory");
}

TEST(RemoveEntry, RemovesAnyKindOfEntryButNeverWhatALinkPointsTo) {
  TempDir dir;
  write_file(dir / "file", "x");
  write_file(dir / "tree/a/b/c", "x");
  write_file(dir / "target/kept", "x");
  fs::create_directory_symlink(dir / "target", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  for (const char* name : {"file", "tree", "link", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(remove_entry(dir / name).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
  }
  EXPECT_TRUE(fs::exists(dir / "target/kept"));

  auto missing = remove_entry(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(Stat, SeesOnlyRegularFilesAndTheirNanosecondTimes) {
  TempDir dir;
  write_file(dir / "file", "12345");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);
  write_file(dir / "old", "");
  const struct timespec before_epoch[2] = {{0, UTIME_OMIT}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old").c_str(), before_epoch, 0), 0);
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");

  auto file = stat(dir / "file");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->has_value());
  EXPECT_EQ(**file, (FileStat{5, 1'700'000'000'123'456'789ull}));

  auto old = stat(dir / "old");
  ASSERT_TRUE(old.ok() && old->has_value());
  EXPECT_EQ((*old)->mtime, 0u);

  for (const char* name : {"link", "folder", "missing", "file/below"}) {
    SCOPED_TRACE(name);
    auto none = stat(dir / name);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
  }
}

}  // namespace
}  // namespace quillmor::install::files
