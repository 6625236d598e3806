#include "game/crash/tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log/log.h"

namespace quillmor::game::crash {
namespace {

using install::files::IoError;
using install::files::IoResult;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

IoError failed(const std::filesystem::path& path, int error) {
  // The diagnostic names the file; the errno keeps the failure's kind for the page's code.
  auto plain = IoError::from_errno(error);
  if (plain.is_storage_full()) return plain;
  return IoError::other(log::concat(log::quote(path.native()), ": ", plain.message()));
}

}  // namespace

IoResult<std::string> read_tail(const std::filesystem::path& path, std::uint64_t limit) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return failed(path, errno);
  struct ::stat status {};
  if (::fstat(file.get(), &status) != 0) return failed(path, errno);
  if (!S_ISREG(status.st_mode)) return IoError::other(log::concat(log::quote(path.native()), ": not a regular file"));

  const auto length = static_cast<std::uint64_t>(status.st_size < 0 ? 0 : status.st_size);
  const std::uint64_t start = length > limit ? length - limit : 0;
  if (start > 0 && ::lseek(file.get(), static_cast<::off_t>(start), SEEK_SET) < 0) return failed(path, errno);

  std::string bytes(static_cast<std::size_t>(std::min(length - start, limit)), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ::ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(path, errno);
    if (n == 0) break;  // the file shrank since its length was read
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace quillmor::game::crash
