#pragma once
// A real child process for tests: its standard input, output and error are pipes to the test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmor::testing {

struct ChildOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  // The whole environment of the child, "NAME=value"; none: the test's own.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::filesystem::path> cwd;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child when it still runs.
  ~ChildProcess();

  void write(const std::string& text);
  void close_stdin();
  // The next line of standard output without its line feed; none at the end of the output or
  // after `limit` (a generous bound against hangs, not a timing check).
  std::optional<std::string> read_line(std::chrono::seconds limit = std::chrono::seconds(60));
  // Everything the child writes to standard output / error until it closes them.
  std::string read_all_stdout(std::chrono::seconds limit = std::chrono::seconds(120));
  std::string read_all_stderr(std::chrono::seconds limit = std::chrono::seconds(120));
  // Reads standard error on until what it holds so far satisfies `done`; false when it ends, or
  // `limit` passes, first. What was read stays for read_all_stderr.
  bool wait_for_stderr(const std::function<bool(const std::string&)>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait();
  void kill(int signal);
  pid_t pid() const { return pid_; }

 private:
  std::string read_all(int& fd, std::string& buffer, std::chrono::seconds limit);

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_buffer_, err_buffer_;
  std::optional<int> status_;
};

// Runs `program` with `args`, feeding it `input`, and collects everything.
struct Finished {
  int status;
  std::string out;
  std::string err;
};
Finished run_to_end(const ChildOptions& options, const std::string& input);

// The environment of this process plus/over the given "NAME=value" entries.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

}  // namespace quillmor::testing
