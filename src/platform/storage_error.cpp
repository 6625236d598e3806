#include "platform/storage_error.h"

#include <cerrno>
#include <cstring>

#include "base/log/log.h"

namespace quillmor::platform {

IoError IoError::from_errno(int error) { return IoError(error, std::generic_category().message(error)); }

IoError IoError::from(const std::error_code& code) {
  // std::filesystem reports system errors in the generic or the system category; both carry errno.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return from_errno(code.value());
  }
  return other(code.message());
}

IoError IoError::other(std::string message) { return IoError(0, std::move(message)); }

IoError IoError::not_found(std::string message) { return IoError(ENOENT, std::move(message)); }

IoError IoError::at(std::string_view entry, const std::error_code& code) { return from(code).at(entry); }

IoError IoError::at(std::string_view entry) const {
  if (entry.empty()) return *this;
  return IoError(errno_, log::concat(entry, ": ", message_));
}

std::error_code IoError::code() const noexcept { return {errno_ != 0 ? errno_ : EIO, std::generic_category()}; }

bool IoError::is_not_found() const noexcept { return errno_ == ENOENT; }

bool IoError::is_storage_full() const noexcept { return errno_ == ENOSPC || errno_ == EDQUOT; }

Error storage_error(const IoError& error) {
  log::line(log::concat("storage error: ", error.message()));
  return Error(error.is_storage_full() ? "disk_full" : "storage_unavailable");
}

}  // namespace quillmor::platform
