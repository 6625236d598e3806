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

  const platform::Folder folder = testing::open_folder(dir.path());
  auto file = stat(folder, "file");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->has_value());
  EXPECT_EQ(**file, (FileStat{5, 1'700'000'000'123'456'789ull}));

  auto old = stat(folder, "old");
  ASSERT_TRUE(old.ok() && old->has_value());
  EXPECT_EQ((*old)->mtime, 0u);

  for (const char* name : {"link", "folder", "missing", "file/below"}) {
    SCOPED_TRACE(name);
    auto none = stat(folder, name);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
  }
}

}  // namespace
}  // namespace quillmor::install::files
