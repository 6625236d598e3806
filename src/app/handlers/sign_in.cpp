/*
 * Runs a sign-in. The handler decodes the page's locale and the session, pending sign-in and game
 * states. A task then awaits the sign-in command with the application handle and replies with its
 * result.
 */
#include "app/handlers/handlers.h"

#include <memory>
#include <string>
#include <utility>

#include "account/pending_sign_in.h"
#include "account/session.h"
#include "app/commands/sign_in.h"
#include "game/game.h"

namespace quillmor::app::handlers {
namespace {

// `game` is there for bringing the window forward when the sign-in ends.
async::Task<Reply> sign_in_task(std::string locale, std::shared_ptr<account::Session> session,
                                std::shared_ptr<account::PendingSignIn> pending, std::shared_ptr<game::Game> game,
                                platform::AppHandle& app) {
  co_return reply(co_await commands::sign_in(app, *game, *session, *pending, std::move(locale)));
}

}  // namespace

void sign_in(Invocation& call) {
  auto locale = call.args().text("locale");
  auto session = call.state<account::Session>();
  auto pending = call.state<account::PendingSignIn>();
  auto game = call.state<game::Game>();
  if (!call.decoded(locale, session, pending, game)) return;
  // The task takes the application handle by reference, so that handle must outlive the sign-in.
  call.task(&sign_in_task, std::move(*locale), *session, *pending, *game, call.app());
}

}  // namespace quillmor::app::handlers
