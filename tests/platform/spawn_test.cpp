// The game's process start, checked from inside real children: what they find open, inherited
// and set, as /proc shows it to them.

#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

// The output file at `path`, through the folder that holds it, which must be there.
IoResult<OutputFile> output_file_at(const fs::path& path) {
  auto folder = Folder::open(path.parent_path());
  if (!folder) return std::move(folder).error();
  return OutputFile::create_or_truncate(*folder, path.filename().native());
}

class Spawn : public ::testing::Test {
 protected:
  // Runs `script` under /bin/sh with the given environment and waits for it; its exit status,
  // and everything it wrote (both streams) in `output_`.
  std::optional<int> run(const std::string& script, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
    return run_program("/bin/sh", {"-c", script}, std::move(environment));
  }

  // The same for a program started directly (the shell would tidy the environment it passes on).
  std::optional<int> run_program(const std::string& program, std::vector<std::string> arguments,
                                 std::vector<std::string> environment) {
    auto log = output_file_at(dir_ / "out.log");
    EXPECT_TRUE(log) << log.error().message();
    if (!log) return std::nullopt;
    auto child = spawn({program, std::move(arguments), dir_.path(), std::move(environment), log->fd()});
    EXPECT_TRUE(child) << child.error().message();
    if (!child) return std::nullopt;
    pid_ = child->id();
    auto code = child->wait();
    output_ = read_file(dir_ / "out.log");
    return code;
  }

  testing::TempDir dir_;
  std::string output_;
  std::uint32_t pid_ = 0;
};

TEST_F(Spawn, BothStreamsShareOneOffsetSoNeitherOverwritesTheOther) {
  ASSERT_EQ(run("for i in 1 2 3; do echo out$i; echo err$i >&2; done"), 0);
  EXPECT_EQ(output_, "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
}

TEST_F(Spawn, StandardInputIsTheNullDeviceAndTheFolderIsTheOneAsked) {
  ASSERT_EQ(run("readlink /proc/$$/fd/0; pwd -P"), 0);
  EXPECT_EQ(output_, "/dev/null\n" + fs::canonical(dir_.path()).string() + "\n");
}

TEST_F(Spawn, NoDescriptorBeyondTheStandardThreeIsInherited) {
  // A pipe without close-on-exec, as a careless library would leave one, at low and high numbers.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::dup2(ends[0], 200), 200);
  // No command substitution here: its pipe would be the shell's own descriptor when looked at;
  // and the glob's own directory is gone by the time its entry is read.
  ASSERT_EQ(run("for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && readlink \"$f\" >/dev/null && printf '%s ' "
                "\"$n\" && readlink \"$f\"; done; echo end"),
            0);
  ::close(ends[0]);
  ::close(ends[1]);
  ::close(200);
  // The glob's own directory may show; nothing else may.
  std::string rest = output_;
  std::string lines;
  for (std::size_t at = 0; at < rest.size();) {
    auto end = rest.find('\n', at);
    std::string line = rest.substr(at, end - at);
    at = end + 1;
    if (line.find("/proc/") != std::string::npos) continue;
    lines += line + "\n";
  }
  EXPECT_EQ(lines, "end\n") << output_;
}

TEST_F(Spawn, SignalsAreBackAtTheirDefaultsAndNoneIsBlocked) {
  struct sigaction ignore = {}, before_pipe = {}, before_hup = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before_pipe), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before_hup), 0);
  sigset_t blocked, before_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before_mask), 0);

  const auto code = run("exec grep -E '^Sig(Ign|Blk):' /proc/self/status");

  ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
  ::sigaction(SIGPIPE, &before_pipe, nullptr);
  ::sigaction(SIGHUP, &before_hup, nullptr);
  ASSERT_EQ(code, 0);
  // glibc keeps its two internal signals (32 and 33) ignored across posix_spawn; every program's
  // C library installs its own handlers for them at start, so only the others are checked.
  std::size_t ignored = output_.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << output_;
  const auto mask = std::stoull(output_.substr(ignored + 8, 16), nullptr, 16) & ~0x180000000ull;
  EXPECT_EQ(output_.substr(0, ignored), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(mask, 0u) << output_;
}

TEST_F(Spawn, TheChildLeadsAProcessGroupOfItsOwn) {
  ASSERT_EQ(run("exec cut -d' ' -f5 /proc/self/stat"), 0);
  EXPECT_EQ(output_, std::to_string(pid_) + "\n");
  EXPECT_NE(pid_, static_cast<std::uint32_t>(::getpgrp()));
}

TEST_F(Spawn, TheEnvironmentIsExactlyTheOneGiven) {
  ASSERT_EQ(run_program("/usr/bin/env", {}, {"B=2", "A=1", "A=3"}), 0);
  EXPECT_EQ(output_, "B=2\nA=1\nA=3\n");
}

TEST_F(Spawn, OwnEnvironmentListsThisProcessEntries) {
  ::setenv("QUILLMOR_SPAWN_TEST", "x y", 1);
  auto entries = own_environment();
  ::unsetenv("QUILLMOR_SPAWN_TEST");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "QUILLMOR_SPAWN_TEST=x y"), entries.end());
}

TEST_F(Spawn, TheExitStatusIsKnownOnlyForAChildThatExited) {
  EXPECT_EQ(run("exit 3"), 3);
  EXPECT_EQ(run("exit 255"), 255);
  EXPECT_EQ(run("kill -9 $$"), std::nullopt);
  EXPECT_EQ(run("kill -ABRT $$"), std::nullopt);
}

TEST_F(Spawn, AProgramThatCannotStartGivesTheSystemError) {
  auto log = output_file_at(dir_ / "out.log");
  ASSERT_TRUE(log);
  auto missing = spawn({dir_ / "no-such-java", {}, dir_.path(), {}, log->fd()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  auto no_folder = spawn({"/bin/true", {}, dir_ / "no-such-folder", {}, log->fd()});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);

  // Not looked up on the search path.
  auto bare = spawn({"true", {}, dir_.path(), {"PATH=/usr/bin:/bin"}, log->fd()});
  EXPECT_FALSE(bare);
}

TEST_F(Spawn, WaitingReapsThisChildOnlyAndOutlastsSignals) {
  // Another child of this process, which ends first: whoever waits for ours must leave it.
  pid_t other = 0;
  char* true_argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(::posix_spawn(&other, "/bin/true", nullptr, nullptr, true_argv, nullptr), 0);

  auto log = output_file_at(dir_ / "out.log");
  ASSERT_TRUE(log);
  const fs::path go = dir_ / "go";
  auto child = spawn({"/bin/sh",
                      {"-c", "while [ ! -e " + go.string() + " ]; do sleep 0.02; done; exit 7"},
                      dir_.path(),
                      {"PATH=/usr/bin:/bin"},
                      log->fd()});
  ASSERT_TRUE(child);

  // A handler without SA_RESTART, so the signal really interrupts the wait.
  struct sigaction interrupt = {}, before = {};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &interrupt, &before), 0);

  std::atomic<pid_t> waiter_tid{0};
  std::optional<int> code;
  std::thread waiter([&] {
    waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    code = child->wait();
  });
  // Interrupt it while it is inside the wait (the thread's current system call says so).
  const auto limit = std::chrono::steady_clock::now() + 20s;
  int interrupted = 0;
  while (interrupted < 3 && std::chrono::steady_clock::now() < limit) {
    const pid_t tid = waiter_tid.load();
    if (tid != 0) {
      const std::string call = read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
      if (call.starts_with(std::to_string(SYS_wait4) + " ")) {
        ::pthread_kill(waiter.native_handle(), SIGUSR2);
        ++interrupted;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(interrupted, 3);
  std::ofstream(go.string()) << "";
  waiter.join();
  ::sigaction(SIGUSR2, &before, nullptr);
  EXPECT_EQ(code, 7);

  // The other child is still there to be reaped by its own waiter.
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, 0), other);
}

TEST(OutputFile, EmptiesAnOldLogAndIsNotInherited) {
  testing::TempDir dir;
  std::ofstream(dir / "launch.log") << "the previous run's output\n";
  auto file = output_file_at(dir / "launch.log");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(fs::file_size(dir / "launch.log"), 0u);
  EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(OutputFile, WhatIsNotAWritableRegularFileIsReplacedWithoutBlockingOrFollowingALink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log, const fs::path& outside)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a file outside",
       [](const fs::path& log, const fs::path& outside) {
         std::ofstream(outside) << "not the launcher's";
         fs::create_symlink(outside, log);
       }},
      {"a link to nothing yet", [](const fs::path& log, const fs::path& outside) { fs::create_symlink(outside, log); }},
      {"a link to a folder",
       [](const fs::path& log, const fs::path& outside) {
         fs::create_directory(outside);
         fs::create_symlink(outside, log);
       }},
      {"a FIFO without a reader",
       [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"a folder with a file in it",
       [](const fs::path& log, const fs::path&) {
         fs::create_directory(log);
         std::ofstream(log / "inside") << "x";
       }},
      {"a file without write permission",
       [](const fs::path& log, const fs::path&) {
         std::ofstream(log) << "the previous run's output\n";
         fs::permissions(log, fs::perms::owner_read);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir / "logs");
    const fs::path log = dir / "logs" / "launch.log";
    const fs::path outside = dir / "outside";
    c.plant(log, outside);
    const bool outside_existed = fs::exists(fs::symlink_status(outside));
    const std::string outside_before = fs::is_regular_file(outside) ? read_file(outside) : "";

    auto file = output_file_at(log);
    EXPECT_TRUE(file) << file.error().message();
    if (!file) continue;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
    EXPECT_EQ(fs::file_size(log), 0u);
    EXPECT_EQ(::write(file->fd(), "new", 3), 3);
    EXPECT_EQ(read_file(log), "new");
    EXPECT_EQ(fs::exists(fs::symlink_status(outside)), outside_existed);
    if (fs::is_regular_file(outside)) {
      EXPECT_EQ(read_file(outside), outside_before);
    }
  }
}

TEST(OutputFile, AFifoWithAReaderIsReplacedUnwritten) {
  testing::TempDir dir;
  const fs::path log = dir / "launch.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto file = output_file_at(log);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // no writer left, nothing written
  ::close(reader);
}

TEST(OutputFile, AProgramRunningFromTheNameIsReplaced) {
  // A file that not even the superuser may open for writing.
  testing::TempDir dir;
  const fs::path log = dir / "launch.log";
  fs::copy_file("/bin/sleep", log);
  std::string program = log.string();
  std::string seconds = "600";
  char* const argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, nullptr), 0);
  auto file = output_file_at(log);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
  EXPECT_EQ(fs::file_size(log), 0u);
}

TEST(OutputFile, AMissingFolderIsAnError) {
  testing::TempDir dir;
  EXPECT_FALSE(output_file_at(dir / "missing" / "launch.log"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace quillmor::platform
