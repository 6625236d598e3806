#pragma once
// The host's line protocol.
//
// In, one per line:
//   <id> <command> <json-args>   starts a call; <json-args> is a JSON object (absent: {}), and
//                                a member whose value is {"$channel":true} becomes a new
//                                progress channel of this call
//   wait <ms>                    pauses reading input for that many milliseconds
// Out, one per line:
//   <id> progress <json>         a record on a channel of call <id>
//   <id> ok <json>               the call's result
//   <id> err <json>              the call's failure: an object {"code": ...} for a command's
//                                Error, a JSON string for a refusal without a code (unknown
//                                command, missing or wrong-typed argument, unreadable line)
//   event <name> <json>          an application event
// Each call gets exactly one ok or err line.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/outbox.h"

namespace quillmor::host {

extern const char* const kUsage;

// Writes protocol lines to standard output, one write per line, in the order they are made.
class LineWriter {
 public:
  void line(std::string text);

 private:
  std::mutex mutex_;
};

// Turns the command table's deliveries into protocol lines and counts the calls still open.
class HostOutbox : public bridge::Outbox {
 public:
  explicit HostOutbox(LineWriter& writer, std::function<void()> on_answer)
      : writer_(writer), on_answer_(std::move(on_answer)) {}

  // A new call with the line's own id; answers the internal call id.
  std::uint64_t open_call(const std::string& line_id);
  // A new channel of that call; answers its internal channel id.
  std::uint64_t open_channel(const std::string& line_id);
  std::size_t open_calls();

  void channel_record(std::uint64_t channel, std::string json) override;
  void resolve(std::uint64_t call, std::string json) override;
  void reject_error(std::uint64_t call, std::string json) override;
  void reject_message(std::uint64_t call, std::string message) override;

 private:
  void answer(std::uint64_t call, std::string_view kind, const std::string& json);

  LineWriter& writer_;
  std::function<void()> on_answer_;
  std::mutex mutex_;
  std::uint64_t next_call_ = 1, next_channel_ = 1;
  std::map<std::uint64_t, std::string> calls_;     // open calls
  std::map<std::uint64_t, std::string> channels_;  // every channel ever opened
};

// One input line, read.
struct CallLine {
  std::string id;
  std::string command;
  nlohmann::json args;
};
struct WaitLine {
  long milliseconds;
};
struct BadLine {
  std::optional<std::string> id;  // when the line had one
  std::string message;
};
struct BlankLine {};
using Line = std::variant<CallLine, WaitLine, BadLine, BlankLine>;

Line read_line(std::string_view text);

// Replaces each argument value {"$channel":true} by a channel of the call.
void open_channels(nlohmann::json& args, HostOutbox& outbox, const std::string& line_id);

// A refusal message as it appears after "err".
std::string refusal_json(std::string_view message);

}  // namespace quillmor::host
