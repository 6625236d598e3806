#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillmor::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class NotRegularCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quillmor.fs"; }
  std::string message(int) const override { return "not a regular file"; }
};

// Owns a descriptor so that every early return closes it; the success path closes it itself to
// see the error close reports.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // On Linux the descriptor is released even when close fails, so it is never closed twice.
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

}  // namespace

std::error_code full_sync(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code not_a_regular_file() {
  static const NotRegularCategory category;
  return {1, category};
}

std::error_code write_synced(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL with O_CREAT never follows a link at the last component and never reuses a file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  Descriptor file(fd);
  while (!bytes.empty()) {
    ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    // A short write (full volume, signal) is not an error by itself: go on with the rest, and
    // let the next write report why it cannot.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (auto error = full_sync(file.get())) return error;
  return file.close();
}

std::error_code replace_executable(const std::filesystem::path& file, const std::filesystem::path& target) {
  {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return last_error();
    Descriptor opened(fd);
    if (::fchmod(opened.get(), 0755) != 0) return last_error();
    if (auto error = full_sync(opened.get())) return error;
    if (auto error = opened.close()) return error;
  }
  if (::rename(file.c_str(), target.c_str()) != 0) return last_error();
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  Descriptor directory(fd);
  if (auto error = full_sync(directory.get())) return error;
  return directory.close();
}

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  // Opening a FIFO without O_NONBLOCK waits for a writer; with it the open returns at once, and
  // the type is judged on what was opened, not on an earlier look that could be raced.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  Descriptor file(fd);
  struct ::stat info {};
  if (::fstat(file.get(), &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode)) return not_a_regular_file();
  // Read straight into a string of the size the file had, growing it only if the file grew:
  // the state files run to megabytes, and growing by appending copies them several times over.
  std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

}  // namespace quillmor::platform
