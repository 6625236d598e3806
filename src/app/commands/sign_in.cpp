#include "app/commands/sign_in.h"

#include <optional>
#include <utility>

#include "account/authorize_url.h"
#include "account/pkce.h"
#include "app/commands/window.h"
#include "async/runtime.h"
#include "base/error/codes.h"

namespace quillmor::app::commands {
namespace {

namespace asio = async::asio;
using namespace asio::experimental::awaitable_operators;

// Waits for the listener and keeps what it handed over, so that a message never gets lost to
// the race it runs in.
async::Task<void> receive(account::redirect::CallbackServer server,
                          std::optional<account::redirect::Message>& received) {
  received.emplace(co_await account::redirect::CallbackServer::wait(std::move(server)));
}

struct Started {
  account::redirect::CallbackServer server;
  std::string redirect_uri;
};

// Binds the listener and asks the browser to open the sign-in page that sends it back there.
Result<Started> open_sign_in_page(const account::Session& session, const account::Pkce& pkce, bool english,
                                  async::Executor executor, const LinkOpener& open_url, const SignInLimits& limits) {
  auto server = account::redirect::CallbackServer::bind(std::move(executor), pkce.state, english, limits.listener);
  if (!server) return Error(error::codes::kCallbackUnavailable);
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(server->port()) + "/callback";
  auto url = account::authorize_url(session.config, redirect_uri, pkce);
  if (!url) return Error::unexpected();
  if (!open_url(url->href())) return Error(error::codes::kBrowserUnavailable);
  return Started{std::move(*server), std::move(redirect_uri)};
}

}  // namespace

async::Task<Result<void>> authorize(account::Session& session, bool english, async::OneShotReceiver cancel,
                                    LinkOpener open_url, SignInLimits limits) {
  auto pkce = account::Pkce::generate();
  if (!pkce) co_return Error::unexpected();
  auto started = open_sign_in_page(session, *pkce, english, co_await asio::this_coro::executor, open_url, limits);
  if (!started) co_return std::move(started).error();

  std::optional<account::redirect::Message> received;
  auto winner =
      co_await (receive(std::move(started->server), received) || cancel.wait() || async::sleep(limits.redirect));
  // The listener is closed by now, whichever side won.
  if (!received) co_return Error(winner.index() == 1 ? "sign_in_cancelled" : "sign_in_timeout");
  if (!received->ok()) co_return std::move(*received).error();

  account::redirect::Redirect redirect = std::move(**received);
  auto exchanged = co_await session.exchange_code(redirect.code(), pkce->verifier, started->redirect_uri);
  std::move(redirect).finish(exchanged.ok());
  co_return exchanged;
}

async::Task<Result<void>> sign_in(platform::AppHandle& app, game::Game& game, account::Session& session,
                                  account::PendingSignIn& pending, std::string locale, SignInLimits limits) {
  auto [cancel_sender, cancel] = async::one_shot();
  pending.replace(std::move(cancel_sender));
  const bool english = locale != "ru";

  LinkOpener open_url = [&app](std::string_view url) { return app.open_url(url); };
  auto outcome = co_await authorize(session, english, std::move(cancel), std::move(open_url), limits);
  if (outcome.ok() || outcome.error().code() != "sign_in_cancelled") focus_main_window(app, game);
  co_return outcome;
}

async::Task<Result<void>> sign_out(account::Session& session, game::Game& game, game::crash::CrashReports& reports) {
  game.close_broker();
  reports.discard();
  co_return co_await session.sign_out();
}

}  // namespace quillmor::app::commands
