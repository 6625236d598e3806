#pragma once
// An outbox that keeps everything sent through it, in order, with the sending thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/outbox.h"

namespace quillmor::testing {

struct Sent {
  enum Kind { Record, Resolve, RejectError, RejectMessage };
  Kind kind;
  std::uint64_t id;  // the channel for a record, the call otherwise
  std::string payload;
  std::thread::id thread;

  bool is_answer() const { return kind != Record; }
};

class RecordingOutbox : public bridge::Outbox {
 public:
  void channel_record(std::uint64_t channel, std::string json) override { add(Sent::Record, channel, std::move(json)); }
  void resolve(std::uint64_t call, std::string json) override { add(Sent::Resolve, call, std::move(json)); }
  void reject_error(std::uint64_t call, std::string json) override { add(Sent::RejectError, call, std::move(json)); }
  void reject_message(std::uint64_t call, std::string message) override {
    add(Sent::RejectMessage, call, std::move(message));
  }

  std::vector<Sent> sent();
  // The answers to `call` so far.
  std::vector<Sent> answers(std::uint64_t call);
  // Waits (with a generous bound, so a lost answer fails instead of hanging) until `count`
  // answers in all have arrived; answers whether they did.
  bool wait_for_answers(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  void add(Sent::Kind kind, std::uint64_t id, std::string payload);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
};

}  // namespace quillmor::testing
