// The process entry of the launcher. It reads no argument and no environment variable.
#include "app/run.h"
#include "platform/inherited_children.h"
#include "platform/shell.h"

int main() {
  // After a self-update restart, the children here are the old image's web processes. First of
  // all, before this image starts a child of its own; here and not in app::run, which the tests
  // run inside a process whose children are not its own to take.
  quillmor::platform::reap_inherited_children();
  return quillmor::app::run(*quillmor::platform::make_shell());
}
