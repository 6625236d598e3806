/*
 * Decodes a rate in bytes per second, or null, together with the installer, then at once sets it
 * as the download limit and answers null.
 */
#include "app/handlers/handlers.h"

#include "install/installer.h"

namespace quillmor::app::handlers {

void set_download_limit(Invocation& call) {
  auto rate = call.args().u64_or_null("bytesPerSecond");
  auto installer = call.state<install::Installer>();
  if (!call.decoded(rate, installer)) return;
  call.at_once([&] {
    install::set_download_limit(**installer, *rate);
    return null_reply();
  });
}

}  // namespace quillmor::app::handlers
