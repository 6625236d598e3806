#pragma once
// Browser sign-in and sign-out. A sign-in opens the web site's sign-in page in the default
// browser and waits, on a loopback listener of its own, for the browser to come back with an
// authorization code, which it exchanges for tokens; cancelling, a newer sign-in and a time-out
// end the wait. Sign-out ends everything that acts for the user before it forgets the tokens.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "account/pending_sign_in.h"
#include "account/redirect/server.h"
#include "account/session.h"
#include "async/asio.h"
#include "async/one_shot.h"
#include "base/error/result.h"
#include "game/crash/crash_reports.h"
#include "game/game.h"
#include "platform/app_handle.h"

namespace quillmor::app::commands {

// Opens a URL in the default browser; false when it could not.
using LinkOpener = std::function<bool(std::string_view url)>;

// How long a sign-in waits; tests shorten it.
struct SignInLimits {
  // For the browser to come back, from the moment it was asked to open the page.
  std::chrono::steady_clock::duration redirect = std::chrono::seconds(600);
  account::redirect::Limits listener;
};

// One browser sign-in from the PKCE secrets to the stored tokens. Ends with "sign_in_cancelled"
// once `cancel` completes while the browser has not come back, and "sign_in_timeout" when it
// does not come back in time; the listener is closed by then either way.
async::Task<Result<void>> authorize(account::Session& session, bool english, async::OneShotReceiver cancel,
                                    LinkOpener open_url, SignInLimits limits = {});

// The sign_in command: cancels an older sign-in still waiting, runs this one, and brings the
// main window forward over the browser unless it was cancelled. Russian pages for the locale
// "ru" exactly; English for everything else.
async::Task<Result<void>> sign_in(platform::AppHandle& app, game::Game& game, account::Session& session,
                                  account::PendingSignIn& pending, std::string locale, SignInLimits limits = {});

// The sign_out command: the running game loses its ticket broker and the pending crash report
// is dropped before the session forgets and revokes its tokens.
async::Task<Result<void>> sign_out(account::Session& session, game::Game& game, game::crash::CrashReports& reports);

}  // namespace quillmor::app::commands
