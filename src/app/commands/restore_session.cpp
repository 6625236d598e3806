#include "app/commands/restore_session.h"

#include <utility>

namespace quillmor::app::commands {

async::Task<Result<bool>> restore_session(account::Session& session) {
  auto token = co_await session.access_token();
  if (!token) co_return std::move(token).error();
  co_return token->has_value();
}

}  // namespace quillmor::app::commands
