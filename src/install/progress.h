#pragma once
// How far a preparation has got: the record the page receives on its "onProgress" channel, and
// the reporter that the pipeline, the downloads and the runtime extraction feed. The reporter
// throttles byte and file updates to about ten records a second, but never holds back a phase
// start or the update that completes a phase.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmor::bridge {
class ProgressChannel;
}

namespace quillmor::install {

enum class Phase { Checking, Downloading, Extracting, Cleaning, Launching };

// The JSON name of a phase: "checking", "downloading", ...
std::string_view name(Phase phase);

struct Progress {
  Phase phase = Phase::Checking;
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;

  // {"phase":...,"doneFiles":...,"totalFiles":...,"doneBytes":...,"totalBytes":...}
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Progress&, const Progress&) = default;
};

class Reporter {
 public:
  using Clock = std::chrono::steady_clock;
  using Callback = std::function<void(const Progress&)>;
  using Now = std::function<Clock::time_point()>;

  // `now` is the monotonic clock; tests pass their own.
  explicit Reporter(Callback callback, Now now = &Clock::now);
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Starts a phase with its totals; always sent.
  void phase(Phase phase, std::uint64_t total_files, std::uint64_t total_bytes);
  // Adds a signed number of bytes; doneBytes stays between 0 and totalBytes.
  void add_bytes(std::int64_t delta);
  // Counts one finished file.
  void file_done();

  Progress current() const;

 private:
  // Expects `lock` to hold mutex_; releases it before the callback runs.
  void emit_if_due(std::unique_lock<std::mutex>& lock);

  const Callback callback_;
  const Now now_;
  mutable std::mutex mutex_;
  Progress record_;
  std::optional<Clock::time_point> last_emission_;
};

// The callback that hands each record to the page's channel. A record that cannot be encoded
// or delivered is dropped; the preparation goes on.
Reporter::Callback send_to(bridge::ProgressChannel channel);

}  // namespace quillmor::install
