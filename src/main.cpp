// The process entry of the launcher. It reads no argument and no environment variable.
#include "app/run.h"
#include "platform/shell.h"

int main() { return quillmor::app::run(*quillmor::platform::make_shell()); }
