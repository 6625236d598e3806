#pragma once
// The cancel sender of the most recent sign-in. It stays here after its sign-in has ended, until
// the next sign-in replaces it or cancel_sign_in takes it.

#include <mutex>
#include <optional>

#include "async/one_shot.h"

namespace quillmor::account {

class PendingSignIn {
 public:
  PendingSignIn() = default;
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;

  // Stores the sender of a new sign-in. The sender it replaces is dropped, which cancels the
  // older sign-in if it is still waiting.
  void replace(async::OneShotSender sender);
  // Takes the stored sender out, if there is one.
  std::optional<async::OneShotSender> take();

 private:
  std::mutex mutex_;
  std::optional<async::OneShotSender> sender_;
};

// Cancels the sign-in that is waiting, if any. Safe from any thread; never fails.
void cancel_sign_in(PendingSignIn& pending);

}  // namespace quillmor::account
