/*
 * Records every outbox call in arrival order under one mutex, tagged with its kind and the thread
 * that made it. A condition variable woken on each record lets a test block until enough answers,
 * meaning anything other than a channel record, have come in.
 */
#include "support/recording_outbox.h"

#include <algorithm>

namespace quillmor::testing {

void RecordingOutbox::add(Sent::Kind kind, std::uint64_t id, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(Sent{kind, id, std::move(payload), std::this_thread::get_id()});
  }
  // Notifies after releasing the lock, so a woken waiter can take it at once.
  changed_.notify_all();
}

std::vector<Sent> RecordingOutbox::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<Sent> RecordingOutbox::answers(std::uint64_t call) {
  std::lock_guard lock(mutex_);
  std::vector<Sent> out;
  for (const auto& s : sent_) {
    if (s.is_answer() && s.id == call) out.push_back(s);
  }
  return out;
}

bool RecordingOutbox::wait_for_answers(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate counts answers to any call, so `count` is a total across calls.
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.is_answer(); })) >= count;
  });
}

}  // namespace quillmor::testing
