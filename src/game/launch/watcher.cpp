#include "game/launch/watcher.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillmor::game::launch {

// What the launch hands the thread: a game and what to do at its end, or word that no game came.
struct Watcher::Handover {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<platform::Process> game;
  Ended ended;
  bool settled = false;
};

std::optional<Watcher> Watcher::start() {
  auto handover = std::make_shared<Handover>();
  try {
    std::thread([handover] { wait_for_handed_game(handover); }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return Watcher(std::move(handover));
}

Watcher::~Watcher() {
  if (!handover_) return;
  std::lock_guard lock(handover_->mutex);
  if (handover_->settled) return;
  handover_->settled = true;
  handover_->changed.notify_one();
}

void Watcher::watch(platform::Process game, Ended ended) {
  std::lock_guard lock(handover_->mutex);
  handover_->game = game;
  handover_->ended = std::move(ended);
  handover_->settled = true;
  handover_->changed.notify_one();
}

void Watcher::wait_for_handed_game(const std::shared_ptr<Handover>& handover) {
  std::optional<platform::Process> game;
  Watcher::Ended ended;
  {
    std::unique_lock lock(handover->mutex);
    handover->changed.wait(lock, [&] { return handover->settled; });
    game = handover->game;
    ended = std::move(handover->ended);
  }
  if (!game) return;
  const std::optional<int> status = game->wait();
  if (ended) ended(status ? std::optional<std::int32_t>(*status) : std::nullopt);
}

}  // namespace quillmor::game::launch
