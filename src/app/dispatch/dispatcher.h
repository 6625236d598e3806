#pragma once
// The machinery under the command table: strict decoding of a call's arguments, commands that
// complete at once on the main thread, commands that run as tasks of the asynchronous runtime,
// and the rule that every call is answered exactly once.
//
// A call that cannot be decoded (a missing or wrong-typed argument, a state object that is not
// there) is refused with a plain message and no Error code before its body runs. A body answers
// its JSON result or its Error; an exception that escapes it is answered as "unexpected".

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/dispatch/registry.h"
#include "async/runtime.h"
#include "base/error/error.h"
#include "bridge/outbox.h"
#include "platform/app_handle.h"

namespace quillmor::app::dispatch {

// What a command body answers: its result in JSON, or its Error.
using Reply = Result<nlohmann::ordered_json>;

// A refusal of the call itself, before any body runs: a plain message, no Error code.
struct Refusal {
  std::string message;
};
template <class T>
using Decoded = Result<T, Refusal>;

// The answer of a command that answers null.
inline Reply null_reply() { return nlohmann::ordered_json(nullptr); }

// The result forms of the bodies, as the page receives them.
inline Reply reply(const Result<void>& outcome) {
  if (!outcome) return outcome.error();
  return null_reply();
}
template <class T>
Reply reply(const Result<T>& outcome) {
  if (!outcome) return outcome.error();
  if constexpr (requires { outcome.value().to_json(); }) {
    return nlohmann::ordered_json(outcome.value().to_json());
  } else {
    return nlohmann::ordered_json(outcome.value());
  }
}

// The arguments of one call, read strictly: a key of the wrong JSON type is refused, never
// converted. Unknown keys are ignored.
class Arguments {
 public:
  Arguments(const bridge::Call& call) : call_(call) {}  // NOLINT(google-explicit-constructor)

  Decoded<std::string> text(std::string_view key) const;
  // Absent counts as null.
  Decoded<std::optional<std::string>> text_or_null(std::string_view key) const;
  Decoded<bool> boolean(std::string_view key) const;
  // An unsigned 64-bit integer written without fraction or exponent, or null (absent counts as
  // null); negative and fractional numbers are refused.
  Decoded<std::optional<std::uint64_t>> u64_or_null(std::string_view key) const;
  // A release channel: "stable" or "beta".
  Decoded<std::string> release_channel(std::string_view key) const;
  // A progress channel, sent as {"$channel": <id>}; its records go through the call's outbox.
  Decoded<bridge::ProgressChannel> channel(std::string_view key) const;
  // The value as it is, when it is present and of one of these JSON kinds.
  Decoded<nlohmann::json> object_or_array(std::string_view key) const;

 private:
  Decoded<const nlohmann::json*> member(std::string_view key) const;
  Refusal invalid(std::string_view key, std::string_view why) const;

  const bridge::Call& call_;
};

// One call on its way through its row of the table. A handler decodes what its body needs
// (`state`, `args`, `decoded`) and then either answers at once (`at_once`) or hands the call to
// a task (`task`); the dispatcher answers whatever a handler left unanswered.
class Invocation {
 public:
  Invocation(bridge::Call call, platform::AppHandle& app, const Registry& registry, async::Runtime& runtime)
      : call_(std::move(call)), app_(app), registry_(registry), runtime_(runtime) {}
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  platform::AppHandle& app() { return app_; }
  Arguments args() const { return Arguments(call_); }
  const std::string& name() const { return call_.name; }

  // A state object from the registry.
  template <class T>
  Decoded<std::shared_ptr<T>> state() const {
    if (auto object = registry_.get<T>()) return object;
    return Refusal{"state not managed for command " + call_.name};
  }

  // True when every piece decoded; otherwise refuses the call with the first failure, in the
  // order given, and answers false.
  template <class... Pieces>
  bool decoded(const Pieces&... pieces) {
    const Refusal* failure = nullptr;
    ((failure == nullptr && !pieces ? (failure = &pieces.error(), 0) : 0), ...);
    if (failure == nullptr) return true;
    refuse(*failure);
    return false;
  }

  // Runs `body` here, on the dispatching thread, and answers its Reply before returning.
  template <class Body>
  void at_once(Body&& body) {
    Reply outcome = Error::unexpected();
    try {
      outcome = std::forward<Body>(body)();
    } catch (...) {
      outcome = Error::unexpected();
    }
    answer(outcome);
  }

  // Starts `body(args...)` as a task on a strand of its own and returns at once; the task
  // answers when the body ends. The arguments are moved into the body's frame.
  template <class... Params, class... Values>
  void task(async::Task<Reply> (*body)(Params...), Values&&... values) {
    async::Task<Reply> work = body(std::forward<Values>(values)...);
    start(std::move(work));
  }

  void refuse(const Refusal& refusal);
  void answer(const Reply& outcome);
  bool answered() const { return answered_; }

 private:
  void start(async::Task<Reply> work);

  bridge::Call call_;
  platform::AppHandle& app_;
  const Registry& registry_;
  async::Runtime& runtime_;
  bool answered_ = false;
};

// Delivers `outcome` as the answer to call `id`. Never throws: a result that cannot be encoded
// becomes "unexpected", and a failing outbox loses the answer rather than the process.
void deliver(bridge::Outbox& outbox, std::uint64_t id, const Reply& outcome) noexcept;
void deliver_refusal(bridge::Outbox& outbox, std::uint64_t id, const Refusal& refusal) noexcept;

class Dispatcher {
 public:
  using Handler = void (*)(Invocation&);
  struct Row {
    std::string_view name;
    Handler handler;
  };

  Dispatcher(std::span<const Row> rows, platform::AppHandle& app, const Registry& registry, async::Runtime& runtime)
      : rows_(rows), app_(app), registry_(registry), runtime_(runtime) {}

  // On the main thread. A name that is not in the table, compared byte for byte, is declined
  // (false) and the caller rejects the call as unknown; any other call is answered exactly once
  // through its outbox: before this returns for a command that completes at once, later from
  // its task otherwise.
  bool dispatch(bridge::Call call);

 private:
  std::span<const Row> rows_;
  platform::AppHandle& app_;
  const Registry& registry_;
  async::Runtime& runtime_;
};

}  // namespace quillmor::app::dispatch
