#pragma once
// The launcher's start-up: builds the application from its manifest with the shell's components,
// the setup step, the handlers and the command table, and runs the event loop.

#include "platform/shell.h"

namespace quillmor::app {

// Returns only when the event loop returns; the process status.
int run(platform::Shell& shell);

}  // namespace quillmor::app
