/*
 * Decodes the installer state and, only when that succeeds, cancels its install at once and
 * answers null.
 */
#include "app/handlers/handlers.h"

#include "install/installer.h"

namespace quillmor::app::handlers {

void cancel_install(Invocation& call) {
  auto installer = call.state<install::Installer>();
  if (!call.decoded(installer)) return;
  call.at_once([&] {
    install::cancel_install(**installer);
    return null_reply();
  });
}

}  // namespace quillmor::app::handlers
