#pragma once
// Process-wide signal settings the launcher needs from its first moment.

namespace quillmor::platform {

// A write to a pipe whose reader has gone fails with EPIPE instead of ending the process: the
// launcher's standard error may be such a pipe (started as "launcher 2>&1 | head"), and the first
// diagnostic must not kill an install. Sockets do not rely on this; they never raise the signal.
void ignore_broken_pipes() noexcept;

}  // namespace quillmor::platform
