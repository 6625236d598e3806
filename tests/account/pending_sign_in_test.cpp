#include "account/pending_sign_in.h"

#include <gtest/gtest.h>

namespace quillmor::account {
namespace {

TEST(PendingSignIn, CancelFiresTheStoredSenderOnce) {
  PendingSignIn pending;
  cancel_sign_in(pending);  // never started: nothing is kept for a later sign-in
  auto [sender, receiver] = async::one_shot();
  pending.replace(std::move(sender));
  EXPECT_FALSE(receiver.ready());
  cancel_sign_in(pending);
  EXPECT_TRUE(receiver.ready());
  EXPECT_FALSE(pending.take().has_value());
  cancel_sign_in(pending);  // twice: the second cancel reaches no later sign-in either
  auto [next, next_receiver] = async::one_shot();
  pending.replace(std::move(next));
  EXPECT_FALSE(next_receiver.ready());
}

TEST(PendingSignIn, ANewerSignInCancelsTheOlderOne) {
  PendingSignIn pending;
  auto [older, older_receiver] = async::one_shot();
  auto [newer, newer_receiver] = async::one_shot();
  pending.replace(std::move(older));
  pending.replace(std::move(newer));
  EXPECT_TRUE(older_receiver.ready());
  EXPECT_FALSE(newer_receiver.ready());
}

TEST(PendingSignIn, CancelAfterTheSignInEndedIsHarmless) {
  PendingSignIn pending;
  {
    auto [sender, receiver] = async::one_shot();
    pending.replace(std::move(sender));
  }                         // the sign-in has ended and its receiver is gone; the sender stays
  cancel_sign_in(pending);  // fires into nothing (the sanitizers watch this)
  // The cancel spent itself on the ended sign-in: the next one is not cancelled by it, and a
  // cancel of its own still reaches it.
  auto [next, next_receiver] = async::one_shot();
  pending.replace(std::move(next));
  EXPECT_FALSE(next_receiver.ready());
  cancel_sign_in(pending);
  EXPECT_TRUE(next_receiver.ready());
}

}  // namespace
}  // namespace quillmor::account
