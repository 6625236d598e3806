/*
 * Decodes the paused flag and the installer, then at once pauses or resumes the install by that
 * flag and answers null.
 */
#include "app/handlers/handlers.h"

#include "install/installer.h"

namespace quillmor::app::handlers {

void pause_install(Invocation& call) {
  auto paused = call.args().boolean("paused");
  auto installer = call.state<install::Installer>();
  if (!call.decoded(paused, installer)) return;
  call.at_once([&] {
    install::pause_install(**installer, *paused);
    return null_reply();
  });
}

}  // namespace quillmor::app::handlers
