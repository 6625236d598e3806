#pragma once
// Stream sockets that a launched game (or any other child process) never inherits: they are
// close-on-exec from the moment they exist, with no window in which another thread's fork could
// copy them.

namespace quillmor::platform {

// A new TCP socket of the address family `family` (AF_INET, AF_INET6), close-on-exec and
// non-blocking; -1 with errno set when it cannot be made.
int open_stream_socket(int family) noexcept;

struct Accepted {
  enum class Status {
    Connection,   // `fd` is the new connection, close-on-exec and non-blocking
    NonePending,  // nothing to take right now, or the peer went away before it was taken
    Failed,       // accepting failed (out of descriptors or memory, ...); errno tells why
  };
  Status status;
  int fd = -1;
};

// Takes the next pending connection of the non-blocking listening socket `listener`.
Accepted accept_connection(int listener) noexcept;

}  // namespace quillmor::platform
