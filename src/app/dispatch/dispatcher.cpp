#include "app/dispatch/dispatcher.h"

#include "base/json/strict.h"
#include "base/log/log.h"

namespace quillmor::app::dispatch {
namespace {

const nlohmann::ordered_json& unexpected_json() {
  static const nlohmann::ordered_json value = Error::unexpected().to_json();
  return value;
}

// The body's answer, then the delivery; the frame owns everything the body was given.
async::Task<void> answer_when_done(async::Task<Reply> work, std::shared_ptr<bridge::Outbox> outbox, std::uint64_t id) {
  Reply outcome = Error::unexpected();
  try {
    outcome = co_await std::move(work);
  } catch (...) {
    outcome = Error::unexpected();
  }
  deliver(*outbox, id, outcome);
}

}  // namespace

void deliver(bridge::Outbox& outbox, std::uint64_t id, const Reply& outcome) noexcept {
  bool resolved = false;
  std::string text;
  try {
    // Strict encoding: text that is not UTF-8 in a result is a fault of the body.
    if (outcome) {
      text = outcome->dump();
      resolved = true;
    } else {
      text = outcome.error().to_json().dump();
    }
  } catch (...) {
    resolved = false;
    try {
      text = unexpected_json().dump();
    } catch (...) {
      return;
    }
  }
  try {
    if (resolved) outbox.resolve(id, std::move(text));
    else outbox.reject_error(id, std::move(text));
  } catch (...) {
    // An outbox that cannot deliver loses this answer; the process goes on.
  }
}

void deliver_refusal(bridge::Outbox& outbox, std::uint64_t id, const Refusal& refusal) noexcept {
  try {
    outbox.reject_message(id, refusal.message);
  } catch (...) {
  }
}

Decoded<const nlohmann::json*> Arguments::member(std::string_view key) const {
  if (!call_.args.is_object()) return invalid(key, "the arguments are not a JSON object");
  auto it = call_.args.find(key);
  if (it == call_.args.end()) return invalid(key, "missing required key " + std::string(key));
  return &*it;
}

Refusal Arguments::invalid(std::string_view key, std::string_view why) const {
  return Refusal{log::concat("invalid args `", key, "` for command `", call_.name, "`: ", why)};
}

Decoded<std::string> Arguments::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).error();
  auto text = json::to_string(**value);
  if (!text) return invalid(key, text.error().message);
  return std::move(*text);
}

Decoded<std::optional<std::string>> Arguments::text_or_null(std::string_view key) const {
  if (call_.args.is_object() && (!call_.args.contains(key) || call_.args.at(key).is_null())) {
    return std::optional<std::string>();
  }
  auto text = this->text(key);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

Decoded<bool> Arguments::boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).error();
  auto flag = json::to_bool(**value);
  if (!flag) return invalid(key, flag.error().message);
  return *flag;
}

Decoded<std::optional<std::uint64_t>> Arguments::u64_or_null(std::string_view key) const {
  if (call_.args.is_object() && (!call_.args.contains(key) || call_.args.at(key).is_null())) {
    return std::optional<std::uint64_t>();
  }
  auto value = member(key);
  if (!value) return std::move(value).error();
  auto number = json::to_u64(**value);
  if (!number) return invalid(key, number.error().message);
  return std::optional<std::uint64_t>(*number);
}

Decoded<std::string> Arguments::release_channel(std::string_view key) const {
  auto text = this->text(key);
  if (!text) return std::move(text).error();
  if (*text != "stable" && *text != "beta") {
    return invalid(key, "unknown variant \"" + log::escape_controls(*text) + "\", expected \"stable\" or \"beta\"");
  }
  return std::move(*text);
}

Decoded<bridge::ProgressChannel> Arguments::channel(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).error();
  const nlohmann::json& object = **value;
  if (!object.is_object() || object.size() != 1 || !object.contains("$channel")) {
    return invalid(key, "expected a channel {\"$channel\": <id>}");
  }
  auto id = json::to_u64(object.at("$channel"));
  if (!id) return invalid(key, "channel id: " + id.error().message);
  return bridge::ProgressChannel(call_.outbox, *id);
}

Decoded<nlohmann::json> Arguments::object_or_array(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).error();
  if (!(*value)->is_object() && !(*value)->is_array()) return invalid(key, "expected an object or an array");
  return **value;
}

void Invocation::refuse(const Refusal& refusal) {
  if (answered_) return;
  answered_ = true;
  deliver_refusal(*call_.outbox, call_.id, refusal);
}

void Invocation::answer(const Reply& outcome) {
  if (answered_) return;
  answered_ = true;
  deliver(*call_.outbox, call_.id, outcome);
}

void Invocation::start(async::Task<Reply> work) {
  if (answered_) return;
  auto outbox = call_.outbox;
  const std::uint64_t id = call_.id;
  // Each task on a strand of its own: the pieces one task runs concurrently never run in
  // parallel with each other, separate tasks do.
  async::spawn(runtime_.task_executor(), answer_when_done(std::move(work), outbox, id),
               [outbox, id](std::exception_ptr error) {
                 // answer_when_done catches what the body throws; this is the last net.
                 if (error) deliver(*outbox, id, Error::unexpected());
               });
  answered_ = true;
}

bool Dispatcher::dispatch(bridge::Call call) {
  const Row* row = nullptr;
  for (const Row& candidate : rows_) {
    if (candidate.name == call.name) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return false;
  if (!call.outbox) return true;  // nowhere to answer: nothing can be done for this call

  Invocation invocation(std::move(call), app_, registry_, runtime_);
  try {
    row->handler(invocation);
  } catch (...) {
    invocation.answer(Error::unexpected());
  }
  // A handler that neither answered nor started a task must not leave the page waiting.
  if (!invocation.answered()) invocation.answer(Error::unexpected());
  return true;
}

}  // namespace quillmor::app::dispatch
