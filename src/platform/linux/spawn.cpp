#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace quillmor::platform {
namespace {

// The file actions of one spawn: the three standard streams, the working folder, and nothing
// else open.
class FileActions {
 public:
  FileActions() {
    error_ = ::posix_spawn_file_actions_init(&actions_);
    ready_ = error_ == 0;
  }
  ~FileActions() {
    if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Both output streams are duplicates of one descriptor: one open file description, one offset.
  int route(int output_fd, const std::filesystem::path& working_dir) {
    if (error_ != 0) return error_;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO)) return e;
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return e;
    if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, working_dir.c_str())) return e;
    // Whatever another thread opened without close-on-exec, the game does not get it.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
  bool ready_ = false;
};

class Attributes {
 public:
  Attributes() {
    error_ = ::posix_spawnattr_init(&attributes_);
    ready_ = error_ == 0;
  }
  ~Attributes() {
    if (ready_) ::posix_spawnattr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  // Every signal back to its default (an ignored signal would stay ignored across exec), none
  // blocked, and a process group of the child's own.
  int set_clean_signals_and_own_group() {
    if (error_ != 0) return error_;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0)) return e;
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
    return ::posix_spawnattr_setflags(&attributes_, flags);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
  bool ready_ = false;
};

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

std::optional<int> Process::wait() const { return reap(static_cast<pid_t>(id_)); }

Result<Process, std::error_code> spawn(const SpawnRequest& request) {
  // The output descriptor must survive the set-up of standard input.
  if (request.output_fd <= STDERR_FILENO) return std::make_error_code(std::errc::bad_file_descriptor);
  FileActions actions;
  if (int e = actions.route(request.output_fd, request.working_dir)) return std::error_code(e, std::generic_category());
  Attributes attributes;
  if (int e = attributes.set_clean_signals_and_own_group()) return std::error_code(e, std::generic_category());

  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.arguments.size() + 1);
  argv_texts.push_back(request.program.string());
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_texts = request.environment;
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);

  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the program is started as given, never found on PATH. glibc
  // reports a failed exec here, as the return value.
  const int started =
      ::posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (started != 0) return std::error_code(started, std::generic_category());
  return Process(static_cast<std::uint32_t>(pid));
}

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace quillmor::platform
