/*
 * Runs a real program with three O_CLOEXEC pipes. The test keeps the write end of standard input
 * and the read ends of output and error, and closes the child's ends after spawning so it sees end
 * of stream when the child exits. All reads go through read_some, which polls one descriptor up to
 * a deadline and appends to a per-stream buffer. Because of that, read_line, read_all_* and
 * wait_for_stderr share whatever was already read. wait() caches the status, so the destructor and
 * callers may both call it. run_to_end drives all three pipes at once on separate threads.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

// The test's own environment, passed to the child when ChildOptions::environment is empty.
extern char** environ;

namespace quillmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec keeps the test's pipe ends out of the child; dup2 onto 0–2 clears the flag for
// those copies. Without it, the child would hold its own stdin write end and never see end of
// input.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Resetting to -1 makes a second close, including the destructor's, a no-op.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there into `buffer`; false at the end of the stream or after `deadline`.
bool read_some(int& fd, std::string& buffer, Clock::time_point deadline) {
  if (fd < 0) return false;
  // Milliseconds left. A deadline already passed returns false without polling.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  int n = ::poll(&entry, 1, static_cast<int>(left));
  // An interrupted wait counts as progress; the caller loops and recomputes the time left.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  char chunk[4096];
  ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got < 0 && errno == EINTR) return true;
  // Zero bytes is end of stream. Closing sets fd to -1, which later callers read as "ended" as
  // opposed to "timed out".
  if (got <= 0) {
    close_fd(fd);
    return false;
  }
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  // A child that has closed its input must fail our write, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe ends replace standard input, output and error.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  // argv[0] is also the path spawned. posix_spawn does not search PATH, so program must be a path.
  std::vector<std::string> argv_text{options.program.string()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers point into argv_text and env_text, which must live until posix_spawn returns.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, argv_text[0].c_str(), &actions, nullptr, argv.data(),
                         options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  // Kills and reaps a child that was never waited for, so none is left behind. A cached status
  // skips this.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

void ChildProcess::write(const std::string& text) {
  std::string_view rest = text;
  // Loops over partial writes. With SIGPIPE ignored, a closed reader gives an error here and the
  // rest is dropped silently.
  while (!rest.empty() && stdin_ >= 0) {
    ssize_t n = ::write(stdin_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::close_stdin() { close_fd(stdin_); }

std::optional<std::string> ChildProcess::read_line(std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    // A complete line already buffered is returned before anything more is read.
    auto end = out_buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    if (!read_some(stdout_, out_buffer_, deadline)) {
      // A stdout_ that is still open means the deadline passed; the partial line stays buffered
      // for the next call.
      if (stdout_ >= 0 || out_buffer_.empty()) return std::nullopt;
      // The last line had no line feed.
      return std::exchange(out_buffer_, std::string());
    }
  }
}

// Reads until end of stream or the deadline, then hands over and clears the buffer, including
// anything earlier calls had buffered.
std::string ChildProcess::read_all(int& fd, std::string& buffer, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (read_some(fd, buffer, deadline)) {
  }
  return std::exchange(buffer, std::string());
}

std::string ChildProcess::read_all_stdout(std::chrono::seconds limit) { return read_all(stdout_, out_buffer_, limit); }
std::string ChildProcess::read_all_stderr(std::chrono::seconds limit) { return read_all(stderr_, err_buffer_, limit); }

bool ChildProcess::wait_for_stderr(const std::function<bool(const std::string&)>& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  // done is tried before each read, so text already buffered may satisfy it without reading.
  while (!done(err_buffer_)) {
    if (!read_some(stderr_, err_buffer_, deadline)) return done(err_buffer_);
  }
  return true;
}

int ChildProcess::wait() {
  // The cached status makes repeated calls return the same value without another waitpid.
  if (status_) return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    // A waitpid failure returns -1 and is not cached.
    if (errno != EINTR) return -1;
  }
  // For example, a child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

void ChildProcess::kill(int signal) {
  // Does nothing once the child is reaped, so a pid the system has reused is never signalled.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

Finished run_to_end(const ChildOptions& options, const std::string& input) {
  ChildProcess child(options);
  // Feed and drain at the same time, so that neither side can block the other on a full pipe.
  std::thread feeder([&child, &input] {
    child.write(input);
    child.close_stdin();
  });
  std::string err;
  std::thread err_reader([&child, &err] { err = child.read_all_stderr(); });
  // Standard output is drained on this thread while the other two threads write input and drain
  // error.
  std::string out = child.read_all_stdout();
  feeder.join();
  err_reader.join();
  // Reaps only after both threads have joined, so all output has been collected.
  int status = child.wait();
  return Finished{status, std::move(out), std::move(err)};
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Keyed by the text before '='. An entry with no '=' uses the whole string as its key.
    entries[entry.substr(0, entry.find('='))] = entry;
  }
  // An override replaces the entry of the same name. The result comes out sorted by name.
  for (const auto& o : overrides) entries[o.substr(0, o.find('='))] = o;
  std::vector<std::string> out;
  for (auto& [name, entry] : entries) out.push_back(entry);
  return out;
}

}  // namespace quillmor::testing
