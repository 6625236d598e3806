#pragma once
// The ordered road from commands back to the page. A front end (the webview shell, quillmor-host,
// the window driver) implements Outbox; everything a command sends (channel records, then its
// answer) goes through the one outbox of the page that called it, so it arrives in that order.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmor::bridge {

class Outbox {
 public:
  virtual ~Outbox() = default;
  // All calls are thread-safe and keep their order. Payloads are compact JSON texts.
  virtual void channel_record(std::uint64_t channel, std::string json) = 0;
  virtual void resolve(std::uint64_t call, std::string json) = 0;
  // A command's Error, in its JSON form.
  virtual void reject_error(std::uint64_t call, std::string json) = 0;
  // The shell's own refusal (unknown command, bad argument): a plain message without a code.
  virtual void reject_message(std::uint64_t call, std::string message) = 0;
};

// The per-call ordered channel a command receives as "onProgress". A record that cannot be
// encoded or delivered is dropped and the work goes on.
class ProgressChannel {
 public:
  ProgressChannel(std::shared_ptr<Outbox> outbox, std::uint64_t id) : outbox_(std::move(outbox)), id_(id) {}

  void send(const nlohmann::ordered_json& record) const noexcept;
  std::uint64_t id() const noexcept { return id_; }

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t id_;
};

}  // namespace quillmor::bridge

namespace quillmor::bridge {

// One command call from a page: its id (answered exactly once through `outbox`), the command
// name, and the JSON object of arguments. A channel argument arrives as {"$channel": <id>}.
struct Call {
  std::uint64_t id = 0;
  std::string name;
  nlohmann::json args;
  std::shared_ptr<Outbox> outbox;
};

}  // namespace quillmor::bridge
