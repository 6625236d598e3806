/*
 * Decodes the pending sign-in state and, only when that succeeds, cancels it at once and answers
 * null.
 */
#include "app/handlers/handlers.h"

#include "account/pending_sign_in.h"

namespace quillmor::app::handlers {

void cancel_sign_in(Invocation& call) {
  auto pending = call.state<account::PendingSignIn>();
  if (!call.decoded(pending)) return;
  call.at_once([&] {
    account::cancel_sign_in(**pending);
    return null_reply();
  });
}

}  // namespace quillmor::app::handlers
