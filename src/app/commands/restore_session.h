#pragma once
// restore_session: tells the page at start-up whether a stored session can be resumed.

#include "account/session.h"
#include "async/asio.h"
#include "base/error/result.h"

namespace quillmor::app::commands {

// True when an access token can be had (cached, or refreshed with the stored refresh token),
// false when signed out. Unlike the bearer lookup it passes "invalid_grant" on, so that the page
// learns that the stored session was refused.
async::Task<Result<bool>> restore_session(account::Session& session);

}  // namespace quillmor::app::commands
