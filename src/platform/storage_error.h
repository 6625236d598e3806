#pragma once
// File-system failures, and the one place where they become page codes.

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::platform {

// An operating-system I/O error, or one of the launcher's own with a message and no system
// error behind it.
class IoError {
 public:
  // From errno; the message is the system's text for it.
  static IoError from_errno(int error);
  static IoError from(const std::error_code& code);
  // An error of no particular kind with its own message.
  static IoError other(std::string message);
  // A not-found error with its own message.
  static IoError not_found(std::string message);
  // The system's error `code` met at `entry`, which the message names first ("{entry}: {text}");
  // an empty entry names nothing.
  static IoError at(std::string_view entry, const std::error_code& code);

  // The same error, its message naming `entry` first.
  IoError at(std::string_view entry) const;

  // The errno value; 0 for an error of no particular kind.
  int errno_value() const noexcept { return errno_; }
  const std::string& message() const noexcept { return message_; }
  // As a system error; io_error for one of no particular kind.
  std::error_code code() const noexcept;
  bool is_not_found() const noexcept;
  // No space left on the volume, or the user's quota there used up.
  bool is_storage_full() const noexcept;

 private:
  IoError(int error, std::string message) : errno_(error), message_(std::move(message)) {}
  int errno_;
  std::string message_;
};

template <class T>
using IoResult = Result<T, IoError>;

// Writes "storage error: {message}" to standard error and answers "disk_full" for a full
// volume, "storage_unavailable" for everything else.
Error storage_error(const IoError& error);

// An I/O outcome in the page's codes: the value as it is, an error through storage_error.
template <class T>
Result<T> with_storage_error(IoResult<T> outcome) {
  if (!outcome.ok()) return storage_error(outcome.error());
  if constexpr (std::is_void_v<T>) {
    return Result<void>();
  } else {
    return std::move(outcome).value();
  }
}

}  // namespace quillmor::platform
