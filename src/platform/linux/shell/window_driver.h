#pragma once
// The window driver's end inside a test build of the launcher. It speaks the command host's line
// protocol over a Unix socket, making every call through the page's own bridge:
//   in:  <id> <command> <json-args>   (an argument {"$channel":true} becomes a channel of the page)
//        <id> eval <js>               (a JavaScript expression, awaited when it is a promise)
//   out: <id> progress <json>, then <id> ok <json> or <id> err <json> once per call;
//        <id> ok <json> or <id> err <text> for eval; event <name> <json> for each application event.

#include <memory>

#include "platform/linux/shell/gtk_app.h"
#include "platform/linux/shell/webview_host.h"

namespace quillmor::platform::linux_os::shell {

// Listens until the returned object is released; null when the socket cannot be made.
std::shared_ptr<void> start_window_driver(std::shared_ptr<GtkApp> app, std::shared_ptr<WebViewHost> host);

}  // namespace quillmor::platform::linux_os::shell
