#pragma once
// The desktop webview shell as start-up drives it: components, handlers, build, event loop.
// The GTK3 + WebKitGTK implementation lives in platform/linux/shell/ and is linked only into
// the launcher (and the window driver); quillmor-host needs none of it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "bridge/app_manifest.h"
#include "bridge/outbox.h"
#include "platform/app_handle.h"

namespace quillmor::platform {

class Shell {
 public:
  using SetupStep = std::function<Result<void, std::string>(AppHandle&)>;
  // A close request of the window with this label; true cancels the close.
  using CloseHandler = std::function<bool(AppHandle&, std::string_view label)>;
  using AppEventHandler = std::function<void(AppHandle&)>;
  // A command call of the page, on the main thread. False: no such command (the shell rejects
  // the call as unknown).
  using CommandHandler = std::function<bool(bridge::Call call)>;

  virtual ~Shell() = default;

  // Components, registered in this order by start-up.
  virtual void register_single_instance(AppEventHandler on_second_launch) = 0;
  virtual void register_opener() = 0;
  virtual void register_updater(std::string public_key) = 0;

  virtual void set_setup(SetupStep setup) = 0;
  virtual void set_close_handler(CloseHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Builds the application from the manifest. A second launch signals the first instance and
  // ends the process with status 0 here, before any window exists.
  virtual Result<void, std::string> build(const bridge::AppManifest& manifest) = 0;
  // Runs the event loop; the setup step runs once when it is ready and the "main" window
  // exists. Returns the process status when the loop ends; no handler given to the shell is
  // called after that.
  virtual int run(AppEventHandler on_reopen) = 0;
};

// The shell of this platform.
std::unique_ptr<Shell> make_shell();

}  // namespace quillmor::platform
