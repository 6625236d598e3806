#pragma once
// The one plain thread that waits for one game process. It is started before the game, so that
// a game that has started always has its waiter: a launch that cannot get a thread fails before
// there is a game to leave behind.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/spawn.h"

namespace quillmor::game::launch {

class Watcher {
 public:
  // Receives the game's exit code, or none when it had none (ended by a signal, or the wait
  // failed). Runs on the watcher's thread.
  using Ended = std::function<void(std::optional<std::int32_t>)>;

  // The thread, waiting to be handed a game; none when the system gives no thread.
  static std::optional<Watcher> start();

  Watcher(Watcher&&) noexcept = default;
  Watcher& operator=(Watcher&&) noexcept = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // A watcher that was handed no game ends its thread without waiting for anything.
  ~Watcher();

  // Hands over the started game: the thread waits for that process alone, then runs `ended`.
  // Nothing else is needed from the caller; the thread owns the game from here on.
  void watch(platform::Process game, Ended ended);

 private:
  struct Handover;
  static void wait_for_handed_game(const std::shared_ptr<Handover>& handover);
  explicit Watcher(std::shared_ptr<Handover> handover) : handover_(std::move(handover)) {}
  std::shared_ptr<Handover> handover_;
};

}  // namespace quillmor::game::launch
