#pragma once
// Stream sockets that a launched game (or any other child process) never inherits: they are
// close-on-exec from the moment they exist, with no window in which another thread's fork could
// copy them.

#include <functional>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::platform {

// A new TCP socket of the address family `family` (AF_INET, AF_INET6), close-on-exec and
// non-blocking; the system's error when it cannot be made.
Result<int, std::error_code> open_stream_socket(int family) noexcept;

struct Accepted {
  enum class Status {
    Connection,   // `fd` is the new connection, close-on-exec and non-blocking
    NonePending,  // nothing to take right now, or the peer went away before it was taken
    Failed,       // accepting failed (out of descriptors or memory, ...); errno tells why
  };
  Status status;
  int fd = -1;
};

// A new socket of any kind (family, type, protocol as socket(2) takes them), close-on-exec and
// non-blocking; -1 with errno set when it cannot be made. For libraries that let the caller open
// their sockets.
int open_socket(int family, int type, int protocol) noexcept;

// Marks a socket that a library opened by itself close-on-exec. Late, as the library gives no
// earlier moment: a child started before this may still have it.
void set_close_on_exec(int fd) noexcept;

// Runs `make`, then marks close-on-exec every socket that appeared while it ran: for a library
// that opens sockets of its own without that flag and does not say which. (A socket another
// thread opened meanwhile is close-on-exec already, like every descriptor of this launcher.)
void close_on_exec_sockets_made_by(const std::function<void()>& make);

// Takes the next pending connection of the non-blocking listening socket `listener`.
Accepted accept_connection(int listener) noexcept;

// Closes a socket that a library handed over (or one opened here that no library took): 0, or
// -1 with errno set, as a library's close callback answers. The descriptor is gone either way.
int close_socket(int fd) noexcept;

// What a socket is ready for at this moment, looked at without waiting.
struct Readiness {
  // The system reported anything at all, an invalid descriptor included.
  bool reported = false;
  // A read would not wait: data, the peer's end, or an error to collect.
  bool readable = false;
  // A write would not wait: room, the peer's end, or an error to collect.
  bool writable = false;
};

// Asks whether `fd` is ready to be read (`read`) or written (`write`) now; a hang-up or an error
// makes it both.
Readiness readiness_now(int fd, bool read, bool write) noexcept;

}  // namespace quillmor::platform
