#include "game/game.h"

namespace quillmor::game {

std::uint64_t Game::set_broker(std::unique_ptr<game::broker::Broker> broker) {
  std::lock_guard lock(broker_mutex_);
  // The older broker is stopped before the new one takes its place, so at no moment are two
  // stored.
  broker_.reset();
  broker_ = std::move(broker);
  broker_mark_ = ++marks_made_;
  return broker_mark_;
}

void Game::close_broker() {
  std::lock_guard lock(broker_mutex_);
  broker_.reset();
}

void Game::close_broker_marked(std::uint64_t mark) {
  std::lock_guard lock(broker_mutex_);
  if (broker_ && broker_mark_ == mark) broker_.reset();
}

}  // namespace quillmor::game
