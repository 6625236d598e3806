/*
 * Receives call messages from the page, routes them, and sends back answers, channel records and
 * events in ordered batches. receive splits the "<page> <id> " envelope from the JSON. dispatch
 * sends names without ':' to the launcher's handler and names with ':' to the shell's own
 * commands, subject to the window's grants. Every reply passes through a CallOutbox into push,
 * which queues it under the mutex and schedules a single drain. drain hands over one batch and
 * sends the next only after the page confirms it; new_page bumps the generation so messages meant
 * for an earlier document are dropped.
 */
#include "bridge/page_bridge.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "base/json/strict.h"
#include "base/log/log.h"

namespace quillmor::bridge {

namespace {

// A document's token is its bridge's own random text; anything else is not a page of ours.
bool is_token(const std::string& token) {
  // append copies the token into each entry's "p" string without escaping, so allowing only
  // letters and digits also keeps the batch valid JSON.
  return !token.empty() && token.size() <= 64 && std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::string json_text(std::string_view text) {
  // Produces a JSON string literal; bytes that are not UTF-8 are replaced instead of raising an
  // exception.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Names containing ':' ("app:version") are shell commands; all other names go to the launcher's
// handler.
bool is_shell_command(std::string_view name) { return name.find(':') != std::string_view::npos; }

}  // namespace

// The outbox of one call: the call's answer goes through once; a call whose command dropped it
// without answering is refused rather than left waiting.
class PageBridge::CallOutbox final : public bridge::Outbox {
 public:
  // `generation` is the bridge's generation when the call arrived; push drops this outbox's
  // messages once new_page has moved past it.
  CallOutbox(std::weak_ptr<PageBridge> bridge, std::string page, std::uint64_t generation, std::uint64_t call)
      : bridge_(std::move(bridge)), page_(std::move(page)), generation_(generation), call_(call) {}

  ~CallOutbox() override {
    // Whichever sets answered_ first, the destructor or an explicit answer, sends the only answer.
    if (!answered_.exchange(true)) {
      log::line(log::concat("command call ", call_, " ended without an answer"));
      send(Kind::RejectMessage, call_, "the command ended without an answer");
    }
  }

  // Channel records never count as the answer, so any number may be sent, even after the answer.
  void channel_record(std::uint64_t channel, std::string json) override {
    send(Kind::Channel, channel, std::move(json));
  }
  void resolve(std::uint64_t call, std::string json) override { answer(Kind::Resolve, call, std::move(json)); }
  void reject_error(std::uint64_t call, std::string json) override { answer(Kind::RejectError, call, std::move(json)); }
  void reject_message(std::uint64_t call, std::string message) override {
    answer(Kind::RejectMessage, call, std::move(message));
  }

 private:
  void answer(Kind kind, std::uint64_t call, std::string payload) {
    // Only answers carrying this outbox's own call id are limited to one; answers for any other id
    // pass every time.
    if (call == call_ && answered_.exchange(true)) return;
    send(kind, call, std::move(payload));
  }
  void send(Kind kind, std::uint64_t id, std::string payload) {
    // Once the bridge is gone, messages are silently dropped.
    if (auto bridge = bridge_.lock()) {
      bridge->push(Message{.kind = kind,
                           .page = page_,
                           .id = id,
                           .payload = std::move(payload),
                           .event = {},
                           .generation = generation_});
    }
  }

  std::weak_ptr<PageBridge> bridge_;
  const std::string page_;
  const std::uint64_t generation_;
  const std::uint64_t call_;
  std::atomic<bool> answered_{false};
};

// create returns a bridge owned by a shared_ptr, which the weak_from_this calls in receive, push
// and drain require.
std::shared_ptr<PageBridge> PageBridge::create(Options options, Schedule schedule, Deliver deliver) {
  return std::shared_ptr<PageBridge>(new PageBridge(std::move(options), std::move(schedule), std::move(deliver)));
}

PageBridge::PageBridge(Options options, Schedule schedule, Deliver deliver)
    : options_(std::move(options)), schedule_(std::move(schedule)), deliver_(std::move(deliver)) {}

void PageBridge::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void PageBridge::add_ungranted_command(std::string name, ShellCommand command) {
  // Registering the same name again replaces the earlier command.
  ungranted_.insert_or_assign(std::move(name), std::move(command));
}

namespace {

// "<page> <id> " in front of the call's JSON text, so that even a call whose JSON cannot be read
// can be answered.
struct Envelope {
  std::string page;
  std::uint64_t id = 0;
  std::string_view call;
};

std::optional<Envelope> envelope_of(std::string_view text) {
  const auto first = text.find(' ');
  const auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  // "abc 42 {...}" gives page "abc", id "42" and call "{...}". Text with fewer than two spaces has
  // no id to answer, so it is only logged.
  if (second == std::string_view::npos) return std::nullopt;
  Envelope envelope{std::string(text.substr(0, first)), 0, text.substr(second + 1)};
  const auto id = text.substr(first + 1, second - first - 1);
  // The id must be 1 to 19 digits without a leading zero, so "0" is refused. Nineteen digits stay
  // below 2^64, so stoull cannot overflow.
  if (!is_token(envelope.page) || id.empty() || id.size() > 19 || id.front() == '0' ||
      !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  envelope.id = std::stoull(std::string(id));
  return envelope;
}

}  // namespace

void PageBridge::receive(std::string_view text) {
  auto envelope = envelope_of(text);
  if (!envelope) {
    log::line("malformed bridge message: no page token or call id");
    return;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // The outbox is created before the JSON is read, so a malformed call is still answered with a
  // refusal.
  bridge::Call call{.id = envelope->id,
                    .name = {},
                    .args = nlohmann::json::object(),
                    .outbox = std::make_shared<CallOutbox>(weak_from_this(), envelope->page, generation, envelope->id)};
  auto parsed = json::parse(envelope->call);
  if (!parsed) {
    call.outbox->reject_message(call.id, "malformed bridge message: " + parsed.error().message);
    return;
  }
  auto reader = json::ObjectReader::of(*parsed, "bridge message");
  // A missing reader is represented as a failed name, so the single check below covers both cases.
  auto name = reader ? reader->string("cmd") : Result<std::string, json::ReadError>(json::ReadError{});
  const auto* args = reader ? reader->find("args") : nullptr;
  if (!name || !args || !args->is_object()) {
    call.outbox->reject_message(call.id,
                                "malformed bridge message: a call needs a command name and an object of arguments");
    return;
  }
  call.name = std::move(*name);
  call.args = *args;
  dispatch(std::move(call), envelope->page);
}

void PageBridge::dispatch(bridge::Call call, const std::string& page) {
  // These copies are taken before `call` may be moved into the handler, so the refusal and the
  // catch blocks can still use them.
  auto outbox = call.outbox;
  const auto id = call.id;
  const auto name = call.name;
  try {
    if (!is_shell_command(name)) {
      // A handler that returns false has not taken the command, and the call is refused as
      // unknown.
      if (!handler_ || !handler_(std::move(call))) outbox->reject_message(id, "unknown command " + name);
      return;
    }
    // Ungranted commands are looked up before the grant list, so they run for every window.
    if (auto extra = ungranted_.find(name); extra != ungranted_.end()) {
      extra->second(call);
      return;
    }
    if (std::find(options_.grants.begin(), options_.grants.end(), name) == options_.grants.end()) {
      outbox->reject_message(id, "command " + name + " is not allowed for window " + options_.label);
      return;
    }
    // event:listen needs the page token, which run_shell_command does not receive.
    if (name == "event:listen") {
      listen(call, page);
    } else {
      run_shell_command(call);
    }
  } catch (const std::exception& e) {
    log::line(log::concat("command ", name, " failed: ", e.what()));
    outbox->reject_message(id, "unexpected failure of command " + name);
  } catch (...) {
    outbox->reject_message(id, "unexpected failure of command " + name);
  }
}

void PageBridge::run_shell_command(const bridge::Call& call) {
  if (call.name == "app:version") {
    call.outbox->resolve(call.id, json_text(options_.version));
  } else if (call.name == "event:unlisten") {
    unlisten(call);
  } else {
    // A granted name that has no implementation here is refused as unknown.
    call.outbox->reject_message(call.id, "unknown command " + call.name);
  }
}

namespace {

struct ListenArgs {
  std::string event;
  std::uint64_t channel = 0;
};

// Expects {"event": "<non-empty>", "handler": {"$channel": <u64>}}.
std::optional<ListenArgs> listen_args(const nlohmann::json& args) {
  auto reader = json::ObjectReader::of(args);
  if (!reader) return std::nullopt;
  auto event = reader->string("event");
  const auto* handler = reader->find("handler");
  if (!event || event->empty() || !handler) return std::nullopt;
  auto handler_reader = json::ObjectReader::of(*handler);
  if (!handler_reader) return std::nullopt;
  auto channel = handler_reader->u64("$channel");
  if (!channel) return std::nullopt;
  return ListenArgs{std::move(*event), *channel};
}

struct UnlistenArgs {
  std::string event;
  std::uint64_t id = 0;
};

// An empty event name passes here but matches nothing, because listen never stores one.
std::optional<UnlistenArgs> unlisten_args(const nlohmann::json& args) {
  auto reader = json::ObjectReader::of(args);
  if (!reader) return std::nullopt;
  auto event = reader->string("event");
  auto id = reader->u64("eventId");
  if (!event || !id) return std::nullopt;
  return UnlistenArgs{std::move(*event), *id};
}

}  // namespace

void PageBridge::listen(const bridge::Call& call, const std::string& page) {
  auto args = listen_args(call.args);
  if (!args) {
    call.outbox->reject_message(call.id,
                                "invalid arguments for event:listen: an event name and a handler channel are needed");
    return;
  }
  // new_page does not reset listener ids, so an id from an earlier document never names a current
  // listener.
  const auto id = next_listener_++;
  listeners_.push_back(Listener{.id = id, .event = std::move(args->event), .page = page, .channel = args->channel});
  // The id is returned as a bare JSON number, which the page sends back later as eventId.
  call.outbox->resolve(call.id, std::to_string(id));
}

void PageBridge::unlisten(const bridge::Call& call) {
  auto args = unlisten_args(call.args);
  if (!args) {
    call.outbox->reject_message(call.id,
                                "invalid arguments for event:unlisten: an event name and an eventId are needed");
    return;
  }
  // Both the id and the event must match; an unknown pair is not an error and still resolves to
  // null.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == args->id && l.event == args->event; });
  call.outbox->resolve(call.id, "null");
}

void PageBridge::new_page() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    // Queued messages of the old document are discarded. in_flight_ is left unchanged, so the next
    // batch still waits for the earlier delivery's callback.
    queue_.clear();
  }
  listeners_.clear();
}

void PageBridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string text;
  try {
    text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    log::line(log::concat("cannot send event ", event, ": ", e.what()));
    return;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // Events carry no page. batch_of fans them out to the listeners present when the batch is built,
  // not when emit was called.
  push(Message{.kind = Kind::Event,
               .page = {},
               .id = 0,
               .payload = std::move(text),
               .event = std::string(event),
               .generation = generation});
}

void PageBridge::push(Message message) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    // Everything belongs to the document that was current when it was sent: the caller of a
    // command, or the listeners of an event.
    if (message.generation != generation_) return;
    queue_.push_back(std::move(message));
    // Only the push that finds no drain pending schedules one; later pushes add to the same queue.
    schedule = !std::exchange(drain_scheduled_, true);
  }
  if (schedule) {
    // The task holds a weak pointer, so a bridge destroyed in the meantime is not drained.
    schedule_([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drain();
    });
  }
}

void PageBridge::drain() {
  std::deque<Message> messages;
  {
    std::lock_guard lock(mutex_);
    drain_scheduled_ = false;
    // One batch at a time, so that the page sees them in order; the next one leaves when the
    // page has taken this one.
    if (in_flight_ || queue_.empty()) return;
    // The whole queue leaves as one batch; anything pushed after this waits for the next drain.
    messages.swap(queue_);
  }
  auto batch = batch_of(std::move(messages));
  // A batch left empty (only dropped records, or events with no listeners) is not delivered, and
  // in_flight_ stays false.
  if (batch == "[]") return;
  in_flight_ = true;
  // The callback clears in_flight_ and drains again, picking up whatever was queued during
  // delivery.
  deliver_(std::move(batch), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->in_flight_ = false;
    self->drain();
  });
}

void PageBridge::append(std::string& batch, std::string_view kind, const std::string& page, std::uint64_t id,
                        std::string_view value, std::string_view event) const {
  // Every entry except the first is preceded by a comma; a size of 1 means the batch holds only
  // "[".
  if (batch.size() > 1) batch.push_back(',');
  // For kind "ok", page "abc", id 7 and value "1" this yields {"k":"ok","p":"abc","id":7,"v":1};
  // events also get an "event" field before "v".
  batch.append("{\"k\":\"").append(kind).append("\",\"p\":\"").append(page).append("\",\"id\":");
  batch.append(std::to_string(id));
  if (!event.empty()) batch.append(",\"event\":").append(json_text(event));
  batch.append(",\"v\":").append(value).push_back('}');
}

std::string PageBridge::batch_of(std::deque<Message> messages) const {
  std::string batch = "[";
  for (const auto& m : messages) {
    // A payload that is not one valid JSON text would spoil the whole batch: a record is
    // dropped, an answer becomes a refusal, so that the call is still answered.
    const bool valid = m.kind == Kind::RejectMessage || nlohmann::json::accept(m.payload);
    switch (m.kind) {
      case Kind::Resolve:
      case Kind::RejectError:
        if (valid) {
          append(batch, m.kind == Kind::Resolve ? "ok" : "err", m.page, m.id, m.payload);
        } else {
          log::line(log::concat("command call ", m.id, " answered with invalid JSON"));
          append(batch, "err", m.page, m.id, json_text("the command answered with invalid JSON"));
        }
        break;
      case Kind::RejectMessage: append(batch, "err", m.page, m.id, json_text(m.payload)); break;
      case Kind::Channel:
        if (valid) append(batch, "ch", m.page, m.id, m.payload);
        break;
      case Kind::Event:
        if (!valid) break;
        for (const auto& l : listeners_) {
          // For events, "p" and "id" are the listener's page and channel, with one entry per
          // matching listener.
          if (l.event == m.event) append(batch, "ev", l.page, l.channel, m.payload, m.event);
        }
        break;
    }
  }
  batch.push_back(']');
  return batch;
}

}  // namespace quillmor::bridge
