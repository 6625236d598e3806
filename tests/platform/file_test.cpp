#include "platform/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;
using quillmor::testing::TempDir;

File written(const fs::path& path, std::string_view bytes, File::WriteOptions options = {}) {
  auto file = File::open_for_writing(path, options);
  EXPECT_TRUE(file) << file.error().message();
  EXPECT_FALSE(file->write_all(bytes));
  EXPECT_FALSE(file->close());
  return std::move(file).value();
}

std::string read_through(File& file) {
  std::string out;
  std::array<char, 7> piece{};
  for (;;) {
    auto got = file.read_some(piece);
    EXPECT_TRUE(got) << got.error().message();
    if (!got || *got == 0) return out;
    out.append(piece.data(), *got);
  }
}

TEST(File, WrittenBytesReadBackInPieces) {
  TempDir folder;
  std::string bytes(100'003, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  written(folder / "file", bytes);
  auto file = File::open_for_reading(folder / "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(read_through(*file), bytes);
}

TEST(File, AnExistingFileIsEmptiedOrAppendedTo) {
  TempDir folder;
  written(folder / "file", "first");
  written(folder / "file", "second");
  EXPECT_EQ(quillmor::testing::read_file(folder / "file"), "second");
  written(folder / "file", "+third", {.existing = File::Existing::Append});
  EXPECT_EQ(quillmor::testing::read_file(folder / "file"), "second+third");

  auto refused = File::open_for_writing(folder / "file", {.existing = File::Existing::Refuse});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(quillmor::testing::read_file(folder / "file"), "second+third");
  written(folder / "new", "fresh", {.existing = File::Existing::Refuse});
  EXPECT_EQ(quillmor::testing::read_file(folder / "new"), "fresh");
}

TEST(File, ACreatedFileTakesThePermissionsAsked) {
  TempDir folder;
  const ::mode_t mask = ::umask(022);
  written(folder / "private", "x", {.permissions = 0600});
  written(folder / "shared", "x");
  ::umask(mask);
  EXPECT_EQ(fs::status(folder / "private").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(folder / "shared").permissions(), fs::perms(0644));

  auto file = File::open_for_writing(folder / "shared", {.existing = File::Existing::Append});
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->set_permissions(0751));
  EXPECT_EQ(fs::status(folder / "shared").permissions(), fs::perms(0751));
}

TEST(File, AnOpenThatRefusesLinksNeverReachesTheirTarget) {
  TempDir folder;
  quillmor::testing::write_file(folder / "outside", "keep");
  fs::create_symlink(folder / "outside", folder / "link");
  auto refused = File::open_for_writing(folder / "link", {.links = Links::NotFollowed});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(quillmor::testing::read_file(folder / "outside"), "keep");

  auto reading = File::open_for_reading(folder / "link", Links::NotFollowed);
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error(), std::errc::too_many_symbolic_link_levels);

  auto without_waiting = File::open_without_waiting(folder / "link", Links::NotFollowed);
  ASSERT_FALSE(without_waiting);
  EXPECT_EQ(without_waiting.error(), std::errc::too_many_symbolic_link_levels);

  written(folder / "link", "through");
  EXPECT_EQ(quillmor::testing::read_file(folder / "outside"), "through");
}

TEST(File, APositionedReadFillsFromItsOffsetAndLeavesThePositionAlone) {
  TempDir folder;
  written(folder / "file", "0123456789");
  auto file = File::open_for_reading(folder / "file");
  ASSERT_TRUE(file);
  std::array<char, 4> middle{};
  auto got = file->read_at(middle, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(middle.data(), *got), "3456");
  std::array<char, 4> tail{};
  got = file->read_at(tail, 8);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(tail.data(), *got), "89");
  EXPECT_EQ(read_through(*file), "0123456789");
}

TEST(File, StatusDescribesTheOpenFileNotWhatItsPathNamesLater) {
  TempDir folder;
  written(folder / "file", "12345");
  auto file = File::open_for_reading(folder / "file");
  ASSERT_TRUE(file);
  fs::remove(folder / "file");
  fs::create_directory(folder / "file");
  auto status = file->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, FileKind::Regular);
  EXPECT_EQ(status->size, 5u);
}

TEST(File, OpeningWithoutWaitingReturnsAtOnceForAFifo) {
  TempDir folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  auto file = File::open_without_waiting(folder / "fifo");
  ASSERT_TRUE(file) << file.error().message();
  auto status = file->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, FileKind::Other);
}

// The open of a FIFO waits for a writer; a signal that interrupts it (a handler without
// SA_RESTART) must not end it.
TEST(File, AnOpenThatASignalInterruptsIsMadeAgain) {
  TempDir folder;
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction interrupt = {}, before = {};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &interrupt, &before), 0);

  std::atomic<pid_t> opener_tid{0};
  std::optional<Result<File, std::error_code>> opened;
  std::thread opener([&] {
    opener_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    opened = File::open_for_reading(fifo);
  });
  // Interrupt it while it is inside the open (the thread's current system call says so).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int interrupted = 0;
  while (interrupted < 3 && std::chrono::steady_clock::now() < limit) {
    const pid_t tid = opener_tid.load();
    if (tid != 0) {
      const std::string call = quillmor::testing::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
      if (call.starts_with(std::to_string(SYS_openat) + " ")) {
        ::pthread_kill(opener.native_handle(), SIGUSR2);
        ++interrupted;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(interrupted, 3);
  // A reader and writer at once: it never waits, and lets the waiting open through.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  opener.join();
  ::close(writer);
  ::sigaction(SIGUSR2, &before, nullptr);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(*opened) << opened->error().message();
}

TEST(File, AFolderIsOpenedAsItselfAndNothingElseIs) {
  TempDir folder;
  auto opened = File::open_folder(folder.path());
  ASSERT_TRUE(opened) << opened.error().message();
  auto status = opened->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, FileKind::Directory);
  quillmor::testing::write_file(folder / "file", "x");
  auto file = File::open_folder(folder / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), std::errc::not_a_directory);
}

TEST(File, FailuresCarryTheSystemError) {
  TempDir folder;
  auto missing = File::open_for_reading(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto in_missing_folder = File::open_for_writing(folder / "missing" / "file", {});
  ASSERT_FALSE(in_missing_folder);
  EXPECT_EQ(in_missing_folder.error(), std::errc::no_such_file_or_directory);

  auto folder_itself = File::open_for_reading(folder.path());
  ASSERT_TRUE(folder_itself);
  std::array<char, 1> byte{};
  auto read = folder_itself->read_some(byte);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), std::errc::is_a_directory);

  written(folder / "file", "x");
  auto reading = File::open_for_reading(folder / "file");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->write_all("x"), std::errc::bad_file_descriptor);
}

TEST(File, AFullVolumeIsReportedByTheWrite) {
  auto full = File::open_for_writing("/dev/full", {});
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->write_all("x"), std::errc::no_space_on_device);
}

TEST(FileStatus, ALinkIsFollowedOrDescribedItself) {
  TempDir folder;
  quillmor::testing::write_file(folder / "target", "abc");
  fs::create_symlink(folder / "target", folder / "link");
  fs::create_hard_link(folder / "target", folder / "other name");

  auto followed = status_of(folder / "link", Links::Follow);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, FileKind::Regular);
  EXPECT_EQ(followed->size, 3u);
  auto itself = status_of(folder / "link", Links::NotFollowed);
  ASSERT_TRUE(itself);
  EXPECT_EQ(itself->kind, FileKind::SymbolicLink);
  EXPECT_NE(itself->id, followed->id);

  auto other = status_of(folder / "other name", Links::NotFollowed);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, followed->id);
  auto directory = status_of(folder.path(), Links::NotFollowed);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->kind, FileKind::Directory);

  auto missing = status_of(folder / "missing", Links::Follow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(FileStatus, TheModificationTimeIsTheOneSet) {
  TempDir folder;
  quillmor::testing::write_file(folder / "file", "x");
  const ::timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "file").c_str(), times, 0), 0);
  auto status = status_of(folder / "file", Links::Follow);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->modification_time_ns, 1'700'000'000'123'456'789u);
}

}  // namespace
}  // namespace quillmor::platform
