/*
 * Implements the host's line protocol. `read_line` parses input lines into the `Line` variant, and
 * `open_channels` swaps channel requests in the arguments for real channel ids. `HostOutbox` maps
 * internal call and channel ids back to the line ids, and writes each delivery from the command
 * table as a "<id> progress|ok|err <json>" line. All writing goes through `LineWriter`. A call is
 * registered with `open_call` before dispatch and is removed when its single answer is written;
 * `on_answer_` then runs, and run_host uses it to wake the main loop.
 */
#include "line_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>

#include "base/json/strict.h"

namespace quillmor::host {

const char* const kUsage = R"(usage: quillmor-host < calls

Runs the launcher's setup step, state objects and command table without a window, driven by
lines on standard input. The folders follow XDG_DATA_HOME (or HOME), as the launcher's do; the
link opener is the real one. The host ends when its input has ended and every call has been
answered.

Input, one per line:
  <id> <command> <json-args>   start a call; <json-args> is a JSON object (absent: {}); a member
                               whose value is {"$channel":true} becomes a new progress channel
  wait <ms>                    pause reading input for that many milliseconds
Output, one per line:
  <id> progress <json>         a record on a channel of call <id>
  <id> ok <json>               the call's result
  <id> err <json>              the call's failure: an object {"code": ...} is the command's
                               Error; a JSON string is a refusal without a code (unknown command,
                               missing or wrong-typed argument, unreadable line)
  event <name> <json>          an application event
Each call gets exactly one ok or err line. The window's operations and all diagnostics go to
standard error.
)";

// The lock is held across the whole write loop, so lines from different threads never interleave.
// A failed write drops the rest of the line without reporting it.
void LineWriter::line(std::string text) {
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Internal ids start at 1 and only grow; the same line id may be open under two internal ids,
// since the map is keyed by the internal one.
std::uint64_t HostOutbox::open_call(const std::string& line_id) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_call_++;
  calls_[id] = line_id;
  return id;
}

std::uint64_t HostOutbox::open_channel(const std::string& line_id) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_channel_++;
  channels_[id] = line_id;
  return id;
}

std::size_t HostOutbox::open_calls() {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

// Channels are never removed, so a record that arrives after its call's answer is still written
// under the call's line id.
void HostOutbox::channel_record(std::uint64_t channel, std::string json) {
  std::string line_id;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;  // not a channel of ours: dropped
    line_id = it->second;
  }
  writer_.line(line_id + " progress " + json);
}

// A second answer for the same call finds no entry and is ignored, so each call gets at most one
// ok or err line.
void HostOutbox::answer(std::uint64_t call, std::string_view kind, const std::string& json) {
  std::string line_id;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return;  // answered already
    line_id = std::move(it->second);
    calls_.erase(it);
  }
  // The lock is released before writing, and `on_answer_` runs only after the line is out. So
  // `open_calls()` reaching zero means the last answer has already been written.
  writer_.line(line_id + " " + std::string(kind) + " " + json);
  if (on_answer_) on_answer_();
}

void HostOutbox::resolve(std::uint64_t call, std::string json) { answer(call, "ok", json); }
void HostOutbox::reject_error(std::uint64_t call, std::string json) { answer(call, "err", json); }
void HostOutbox::reject_message(std::uint64_t call, std::string message) { answer(call, "err", refusal_json(message)); }

// With error_handler_t::replace, invalid UTF-8 in the message is replaced rather than making dump
// throw.
std::string refusal_json(std::string_view message) {
  return nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The next word of `rest` (up to a blank), taken off it.
std::string_view next_word(std::string_view& rest) {
  // Only spaces separate words, not tabs. For "  7 ping {}" this returns "7" and leaves " ping {}"
  // in `rest`.
  auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  auto end = rest.find(' ');
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

}  // namespace

Line read_line(std::string_view text) {
  // Strips a trailing carriage return, so input with CRLF line ends parses the same.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string_view rest = text;
  std::string_view first = next_word(rest);
  // An empty or all-space line is blank and produces no output.
  if (first.empty()) return BlankLine{};
  if (first == "wait") {
    std::string_view amount = next_word(rest);
    long ms = 0;
    auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), ms);
    // "wait", "wait -5" and "wait 5ms" are all refused, with no id to answer under.
    if (amount.empty() || error != std::errc() || end != amount.data() + amount.size() || ms < 0) {
      return BadLine{std::nullopt, "wait needs a number of milliseconds"};
    }
    return WaitLine{ms};
  }
  std::string id(first);
  std::string_view command = next_word(rest);
  // A line with only an id, such as "7", is answered "7 err" rather than dropped.
  if (command.empty()) return BadLine{id, "missing command"};
  auto start = rest.find_first_not_of(' ');
  // Everything after the command, inner spaces included, is the JSON text.
  std::string_view json_text = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  nlohmann::json args = nlohmann::json::object();
  if (!json_text.empty()) {
    auto parsed = json::parse(json_text);
    if (!parsed) return BadLine{id, "invalid JSON arguments: " + parsed.error().message};
    args = std::move(*parsed);
  }
  return CallLine{std::move(id), std::string(command), std::move(args)};
}

void open_channels(nlohmann::json& args, HostOutbox& outbox, const std::string& line_id) {
  if (!args.is_object()) return;
  // Equality compares whole values, so {"$channel":true,"x":1} is left alone. Only top-level
  // members are replaced, each with {"$channel": <new channel id>}.
  static const nlohmann::json request = {{"$channel", true}};
  for (auto& [key, value] : args.items()) {
    if (value == request) value = nlohmann::json{{"$channel", outbox.open_channel(line_id)}};
  }
}

}  // namespace quillmor::host
