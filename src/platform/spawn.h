#pragma once
// Starting a game process that shares nothing with the launcher but what it is handed: no
// descriptor beyond its three standard streams, no inherited signal settings, no terminal
// process group. The caller waits for it; nothing in the launcher reaps children in general.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error/result.h"

namespace quillmor::platform {

struct SpawnRequest {
  std::filesystem::path program;       // started as it is, not looked up on the search path
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path working_dir;
  // The child's whole environment, "NAME=value" entries in order.
  std::vector<std::string> environment;
  // Becomes both standard output and standard error, as one open file description, so the two
  // streams share one offset and never overwrite each other. Standard input is the null device.
  int output_fd = -1;
};

// A started child process, by its id. Copying it copies the id only.
class Process {
 public:
  explicit Process(std::uint32_t id) : id_(id) {}

  std::uint32_t id() const { return id_; }
  // Waits for this child (and no other) to end, going on when a signal interrupts the wait. Its
  // exit status (0 to 255) when it exited; none when a signal ended it or the wait failed.
  std::optional<int> wait() const;

 private:
  std::uint32_t id_;
};

// Starts the program in its own process group (a Ctrl-C in the launcher's terminal does not reach
// it), with every signal at its default disposition and none blocked (the launcher itself ignores
// SIGPIPE), and with no open descriptor from 3 up. The system's error when it cannot start.
Result<Process, std::error_code> spawn(const SpawnRequest& request);

// The launcher's own environment, "NAME=value" entries in the order the system holds them.
std::vector<std::string> own_environment();

}  // namespace quillmor::platform
