/*
 * Decodes a path and the session, then opens the site at that path at once through the window
 * commands and replies with the result.
 */
#include "app/handlers/handlers.h"

#include "account/session.h"
#include "app/commands/window.h"

namespace quillmor::app::handlers {

void open_site(Invocation& call) {
  auto path = call.args().text("path");
  auto session = call.state<account::Session>();
  if (!call.decoded(path, session)) return;
  call.at_once([&] { return reply(commands::open_site(call.app(), **session, *path)); });
}

}  // namespace quillmor::app::handlers
