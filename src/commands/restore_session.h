#pragma once
// restore_session: tells the page at start-up whether a stored session can be resumed.

#include "async/asio.h"
#include "error/result.h"
#include "session/session.h"

namespace quillmor::commands {

// True when an access token can be had (cached, or refreshed with the stored refresh token),
// false when signed out. Unlike the bearer lookup it passes "invalid_grant" on, so that the page
// learns that the stored session was refused.
async::Task<Result<bool>> restore_session(session::Session& session);

}  // namespace quillmor::commands
