#pragma once
// The crash-report state of the last game run. Every operation holds the mutex only for its
// own few steps; users copy what they need out (pending), work without the lock, and write
// back through shown or discard.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "game/crash/crash_file.h"
#include "game/crash/run.h"

namespace quillmor::game::crash {

struct State {
  struct Idle {};
  struct Running {
    Run run;
  };
  // The last run did not end with exit code 0. `files` is the list the page was shown, absent
  // until then.
  struct Crashed {
    Run run;
    std::optional<std::vector<CrashFile>> files;
  };
  std::variant<Idle, Running, Crashed> value;
};

// A copy of a crashed run and of the list it was shown with.
struct Pending {
  Run run;
  std::optional<std::vector<CrashFile>> files;
};

class CrashReports {
 public:
  CrashReports() = default;
  CrashReports(const CrashReports&) = delete;
  CrashReports& operator=(const CrashReports&) = delete;

  // A launch: the run is now running, whatever was recorded before.
  void started(Run run);
  // The game ended with this code (none when it had none, e.g. killed by a signal). A running
  // run that did not exit with exactly 0 becomes a pending report; anything else is forgotten.
  void exited(std::optional<std::int32_t> code);
  // Attaches the list the page was shown, when the crashed run is still the one that started
  // at `started`; otherwise the list is dropped.
  void shown(std::chrono::system_clock::time_point started, std::vector<CrashFile> files);
  std::optional<Pending> pending();
  void discard();
  // The report of the run that started at `started` was sent: forgets it when it is still the
  // pending one, and leaves a newer run (running, or crashed since) alone.
  void sent(std::chrono::system_clock::time_point started);

 private:
  std::mutex mutex_;
  State state_;
};

}  // namespace quillmor::game::crash
