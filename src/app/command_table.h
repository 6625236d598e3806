#pragma once
// The table of the launcher's own commands: each name and its handler (app/handlers/, one file
// per command), which decodes the arguments as the page sends them and the state objects its body
// works on, and completes at once inside the dispatcher or runs as a task. No part of it knows
// the page or the GUI: the shell (or quillmor-host) hands it calls and an outbox.

#include <span>

#include "app/dispatch/dispatcher.h"
#include "app/dispatch/registry.h"
#include "async/runtime.h"
#include "bridge/outbox.h"
#include "platform/app_handle.h"

namespace quillmor::app {

class CommandTable {
 public:
  // `app`, `registry` and `runtime` outlive the table and every task it starts.
  CommandTable(platform::AppHandle& app, const dispatch::Registry& registry, async::Runtime& runtime);

  // On the main thread. False when the name is none of the table's (compared byte for byte);
  // the caller then rejects the call as an unknown command.
  bool dispatch(bridge::Call call) { return dispatcher_.dispatch(std::move(call)); }

  static std::span<const dispatch::Dispatcher::Row> rows();

 private:
  dispatch::Dispatcher dispatcher_;
};

}  // namespace quillmor::app
