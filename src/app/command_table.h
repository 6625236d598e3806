#pragma once
// The table of the launcher's own commands: for each name, the arguments as the page sends them,
// the state objects its body works on, and whether it completes at once inside the dispatcher
// or runs as a task. No part of it knows the page or the GUI: the shell (or quillmor-host)
// hands it calls and an outbox.

#include <span>

#include "app/dispatcher.h"
#include "app/registry.h"
#include "async/runtime.h"
#include "bridge/outbox.h"
#include "platform/app_handle.h"

namespace quillmor::app {

class CommandTable {
 public:
  // `app`, `registry` and `runtime` outlive the table and every task it starts.
  CommandTable(platform::AppHandle& app, const Registry& registry, async::Runtime& runtime);

  // On the main thread. False when the name is none of the table's (compared byte for byte);
  // the caller then rejects the call as an unknown command.
  bool dispatch(bridge::Call call) { return dispatcher_.dispatch(std::move(call)); }

  static std::span<const Dispatcher::Row> rows();

 private:
  Dispatcher dispatcher_;
};

}  // namespace quillmor::app
