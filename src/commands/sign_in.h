#pragma once
// Browser sign-in and sign-out. A sign-in opens the web site's sign-in page in the default
// browser and waits, on a loopback listener of its own, for the browser to come back with an
// authorization code, which it exchanges for tokens; cancelling, a newer sign-in and a time-out
// end the wait. Sign-out ends everything that acts for the user before it forgets the tokens.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "async/asio.h"
#include "async/one_shot.h"
#include "callback/server.h"
#include "commands/pending_sign_in.h"
#include "crash/crash_reports.h"
#include "error/result.h"
#include "launch/game.h"
#include "platform/app_handle.h"
#include "session/session.h"

namespace quillmor::commands {

// Opens a URL in the default browser; false when it could not.
using LinkOpener = std::function<bool(std::string_view url)>;

// How long a sign-in waits; tests shorten it.
struct SignInLimits {
  // For the browser to come back, from the moment it was asked to open the page.
  std::chrono::steady_clock::duration redirect = std::chrono::seconds(600);
  callback::Limits listener;
};

// One browser sign-in from the PKCE secrets to the stored tokens. Ends with "sign_in_cancelled"
// once `cancel` completes while the browser has not come back, and "sign_in_timeout" when it
// does not come back in time; the listener is closed by then either way.
async::Task<Result<void>> authorize(session::Session& session, bool english, async::OneShotReceiver cancel,
                                    LinkOpener open_url, SignInLimits limits = {});

// The sign_in command: cancels an older sign-in still waiting, runs this one, and brings the
// main window forward over the browser unless it was cancelled. Russian pages for the locale
// "ru" exactly; English for everything else.
async::Task<Result<void>> sign_in(platform::AppHandle& app, launch::Game& game, session::Session& session,
                                  PendingSignIn& pending, std::string locale, SignInLimits limits = {});

// The sign_out command: the running game loses its ticket broker and the pending crash report
// is dropped before the session forgets and revokes its tokens.
async::Task<Result<void>> sign_out(session::Session& session, launch::Game& game, crash::CrashReports& reports);

}  // namespace quillmor::commands
