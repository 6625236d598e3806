#include "platform/tool_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/spawn.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace quillmor::platform {
namespace {

// Both ends close-on-exec, so that no other child started meanwhile inherits them; the child
// gets its own copy of the write end as standard output.
bool make_pipe(int fds[2]) {
#ifdef __linux__
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  bool route(int output_fd) {
    return ok_ && ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, output_fd, 1) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

}  // namespace

std::optional<std::string> tool_output(const std::string& program, const std::vector<std::string>& arguments) {
  int fds[2] = {-1, -1};
  if (!make_pipe(fds)) return std::nullopt;
  SpawnActions actions;
  if (!actions.route(fds[1])) {
    close_fd(fds[0]);
    close_fd(fds[1]);
    return std::nullopt;
  }

  std::vector<char*> argv;
  std::string argv0 = program;
  std::vector<std::string> copies = arguments;
  argv.push_back(argv0.data());
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  close_fd(fds[1]);
  if (spawned != 0) {
    close_fd(fds[0]);
    return std::nullopt;
  }
  std::string output = read_all(fds[0]);
  close_fd(fds[0]);
  (void)Process(static_cast<std::uint32_t>(pid)).wait();
  return output;
}

}  // namespace quillmor::platform
