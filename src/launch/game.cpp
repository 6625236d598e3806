#include "launch/game.h"

namespace quillmor::launch {

void Game::set_broker(std::unique_ptr<game::broker::Broker> broker) {
  std::lock_guard lock(broker_mutex_);
  // The older broker is stopped before the new one takes its place, so at no moment are two
  // stored.
  broker_.reset();
  broker_ = std::move(broker);
}

void Game::close_broker() {
  std::lock_guard lock(broker_mutex_);
  broker_.reset();
}

}  // namespace quillmor::launch
