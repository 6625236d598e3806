#pragma once
// The native half of the script bridge of one webview, free of GTK so that its rules can be
// tested alone: it reads the page's call messages, checks the shell's own commands against the
// window's grants, hands the rest to the command handler, and carries everything back to the
// page through one ordered queue: answers, channel records and events, in the order they were
// sent, delivered in batches, one batch at a time.
//
// Page -> native, one text per call: "<token> <call id> " and the JSON text {"cmd": <name>,
// "args": {...}}. The token is chosen by each document's bridge when it starts; everything sent
// back names it, so a document that replaced the caller ignores what was meant for the one before.
//
// Native -> page, one JSON array per batch, handed to the page as a function argument:
//   {"k": "ok" | "err", "p": <token>, "id": <call>, "v": <value>}
//   {"k": "ch", "p": <token>, "id": <channel>, "v": <record>}
//   {"k": "ev", "p": <token>, "id": <listener channel>, "event": <name>, "v": <payload>}

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/outbox.h"

namespace quillmor::bridge {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  // Runs work on the main thread later, in order. Any thread.
  using Schedule = std::function<void(std::function<void()>)>;
  // Hands one batch to the page; `delivered` runs on the main thread once the page took it (or
  // could not). Main thread.
  using Deliver = std::function<void(std::string batch, std::function<void()> delivered)>;
  // A command call of the page (not one of the shell's own). False: no such command.
  using CommandHandler = std::function<bool(bridge::Call call)>;
  // One of the shell's own commands; it answers through the outbox.
  using ShellCommand = std::function<void(const bridge::Call& call)>;

  struct Options {
    std::string label;                // the window's label, for its grants
    std::vector<std::string> grants;  // the shell commands the page of this window may call
    std::string version;              // the application version the page may ask for
  };

  static std::shared_ptr<PageBridge> create(Options options, Schedule schedule, Deliver deliver);

  // Main thread, before the page loads.
  void set_command_handler(CommandHandler handler);
  // A shell command that needs no grant (test builds add the window driver's this way).
  void add_ungranted_command(std::string name, ShellCommand command);

  // Main thread: one message of the page's bridge. Anything malformed is refused without harm;
  // every call that names its page and id is answered exactly once.
  void receive(std::string_view message);
  // Main thread: a new document replaced the old one. What was queued for it is dropped, and its
  // event listeners are gone.
  void new_page();
  // Any thread: an application event for every listener of the current page.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

 private:
  enum class Kind { Resolve, RejectError, RejectMessage, Channel, Event };
  struct Message {
    Kind kind;
    std::string page;
    std::uint64_t id = 0;
    std::string payload;
    std::string event;
    std::uint64_t generation = 0;
  };
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string page;
    std::uint64_t channel;
  };
  class CallOutbox;

  PageBridge(Options options, Schedule schedule, Deliver deliver);

  void push(Message message);
  void drain();
  std::string batch_of(std::deque<Message> messages) const;
  void append(std::string& batch, std::string_view kind, const std::string& page, std::uint64_t id,
              std::string_view value, std::string_view event = {}) const;
  void dispatch(bridge::Call call, const std::string& page);
  void run_shell_command(const bridge::Call& call);
  void listen(const bridge::Call& call, const std::string& page);
  void unlisten(const bridge::Call& call);

  const Options options_;
  const Schedule schedule_;
  const Deliver deliver_;
  CommandHandler handler_;
  std::map<std::string, ShellCommand, std::less<>> ungranted_;

  std::mutex mutex_;  // guards the queue, the generation and the drain flag
  std::deque<Message> queue_;
  std::uint64_t generation_ = 0;
  bool drain_scheduled_ = false;

  // Main thread only.
  bool in_flight_ = false;
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace quillmor::bridge
