#include "platform/folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;
using quillmor::testing::snapshot;
using quillmor::testing::TempDir;
using quillmor::testing::write_file;

// The real folders below `root`, made by a walk from it.
IoResult<Folder> make_real_folders(const fs::path& root, std::string_view relative, InTheWay others) {
  auto folder = Folder::make(root);
  if (!folder) return folder;
  return folder->make_real_path(relative, others);
}

TEST(Folder, MakesTheRootAndEveryFolderBelowIt) {
  TempDir dir;
  const fs::path root = dir / "not-yet/game";
  auto logs = make_real_folders(root, ".quillmor/logs", InTheWay::Refused);
  ASSERT_TRUE(logs) << logs.error().message();
  EXPECT_EQ(logs->where(), ".quillmor/logs");
  EXPECT_EQ(logs->where("launch.log"), ".quillmor/logs/launch.log");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / ".quillmor/logs")));
  // Spellings that name the same folders, and folders already there.
  EXPECT_TRUE(make_real_folders(root, "./.quillmor//logs/", InTheWay::Refused));
  auto same = make_real_folders(root, "", InTheWay::Refused);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->where(), "");
  auto escaping = make_real_folders(root, ".quillmor/../escape", InTheWay::Replaced);
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error().code(), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "not-yet/escape"));
  EXPECT_FALSE(fs::exists(root / "escape"));
}

// A link to an outside folder that holds entries of the same names, at each folder on the way:
// the link goes, a real folder takes its place, and nothing outside changes.
TEST(Folder, ALinkOnTheWayIsReplacedAndNeverFollowed) {
  for (const char* linked : {".quillmor", ".quillmor/logs"}) {
    for (InTheWay others : {InTheWay::Replaced, InTheWay::Refused}) {
      SCOPED_TRACE(std::string(linked) + (others == InTheWay::Replaced ? ", others replaced" : ", others refused"));
      TempDir dir;
      const fs::path root = dir / "game";
      const fs::path outside = dir / "outside";
      write_file(outside / "logs/launch.log/inside", "not the launcher's");
      write_file(outside / "launch.log", "not the launcher's");
      fs::create_directories((root / linked).parent_path());
      fs::create_directory_symlink(outside, root / linked);
      const auto before = snapshot(outside);

      ASSERT_TRUE(make_real_folders(root, ".quillmor/logs", others));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / ".quillmor")));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / ".quillmor/logs")));
      EXPECT_TRUE(fs::is_empty(root / ".quillmor/logs"));
      EXPECT_EQ(snapshot(outside), before);
    }
  }
}

TEST(Folder, WhatElseStandsInTheWayIsReplacedOrRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& at) { write_file(at, "in the way"); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a dangling link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir / "game";
    fs::create_directories(root);
    c.plant(root / "logs");
    const bool a_link = fs::is_symlink(root / "logs");

    auto refused = make_real_folders(root, "logs/deeper", InTheWay::Refused);
    if (a_link) {
      EXPECT_TRUE(refused) << "a link always goes";
    } else {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code(), std::errc::not_a_directory);
      // The error names the entry it stopped at, relative to the folder the walk began in.
      EXPECT_EQ(refused.error().message(), "logs: " + std::generic_category().message(ENOTDIR));
      EXPECT_FALSE(fs::is_directory(fs::symlink_status(root / "logs")));
      ASSERT_TRUE(make_real_folders(root, "logs/deeper", InTheWay::Replaced));
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "logs/deeper")));
  }
}

TEST(Folder, TheRootIsReachedThroughALinkAsTheUserPlacedIt) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere/game");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data");
  ASSERT_TRUE(make_real_folders(dir / "data/game", "logs", InTheWay::Refused));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "elsewhere/game/logs")));
  EXPECT_TRUE(fs::is_symlink(dir / "data"));
}

}  // namespace
}  // namespace quillmor::platform
