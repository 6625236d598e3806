#include "account/pending_sign_in.h"

#include <utility>

namespace quillmor::account {

void PendingSignIn::replace(async::OneShotSender sender) {
  std::optional<async::OneShotSender> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(sender_, std::move(sender));
  }
  // The sign-in it belonged to wakes only once the lock is free, since it may take the slot at once.
}

std::optional<async::OneShotSender> PendingSignIn::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(sender_, std::nullopt);
}

void cancel_sign_in(PendingSignIn& pending) {
  if (auto sender = pending.take()) std::move(*sender).fire();
}

}  // namespace quillmor::account
