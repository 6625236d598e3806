// quillmor-drive: drives the window of a running test build of the launcher. It relays the
// command host's line protocol between its standard input and output and the launcher's driver
// socket (see platform/linux/shell/driver/window_driver.h), and adds `wait <ms>`, which pauses
// reading input. It exits when its input has ended and every call has been answered: 0, or 1
// when the launcher went away first.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/shell/driver_socket.h"

namespace {

// Returns -1 when the path does not fit, the socket cannot be made or the connection is refused.
int connect_to(const std::string& path) {
  sockaddr_un address{};
  // `sun_path` is a fixed array, and the copy below includes the terminating NUL, so a path must
  // be at least one byte shorter than the array.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops over partial writes and retries on EINTR; a write that returns zero or fails gives false.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An answer line "<id> ok ..." or "<id> err ..." ends call <id>.
void note_answer(const std::string& line, std::set<std::string>& open) {
  // For "7 ok {}" the space is at 1 and the second word is "ok". With no second space, npos makes
  // substr take the rest, so "7 ok" also counts.
  const auto space = line.find(' ');
  if (space == std::string::npos) return;
  const auto kind = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  if (kind == "ok" || kind == "err") open.erase(line.substr(0, space));
}

}  // namespace

int main(int argc, char** argv) {
  // An explicit socket path as the first argument overrides the launcher's default driver socket.
  const std::string path = argc > 1 ? argv[1] : quillmor::platform::linux_os::shell::window_driver_socket().string();
  const int fd = connect_to(path);
  if (fd < 0) {
    std::cerr << "quillmor-drive: cannot connect to " << path << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  std::set<std::string> open;
  std::string input_buffer, socket_buffer;
  bool input_open = true;
  char chunk[65536];
  // Runs until standard input has ended and every call sent to the launcher has been answered.
  while (input_open || !open.empty()) {
    // Once input has ended, only the socket is polled (count 1), so a closed stdin cannot wake the
    // loop again.
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(input_open ? POLLIN : 0), 0}};
    if (poll(fds, input_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // POLLHUP and POLLERR are included so a closed socket is read; read then returns 0 and the
    // tool exits with 1.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        std::cerr << "quillmor-drive: the launcher closed the connection\n";
        return 1;
      }
      socket_buffer.append(chunk, static_cast<std::size_t>(n));
      // Only complete lines are relayed; a partial line stays in `socket_buffer` until its line
      // feed arrives.
      for (auto end = socket_buffer.find('\n'); end != std::string::npos; end = socket_buffer.find('\n')) {
        const std::string line = socket_buffer.substr(0, end);
        socket_buffer.erase(0, end + 1);
        // Flushed per line, so whatever reads this output sees each answer as soon as it arrives.
        std::cout << line << '\n' << std::flush;
        note_answer(line, open);
      }
    }
    if (input_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) {
        input_open = false;
        // A last line without a line feed gets one, so it is still sent rather than lost.
        if (!input_buffer.empty()) input_buffer.push_back('\n');
      } else {
        input_buffer.append(chunk, static_cast<std::size_t>(n));
      }
      for (auto end = input_buffer.find('\n'); end != std::string::npos; end = input_buffer.find('\n')) {
        const std::string line = input_buffer.substr(0, end);
        input_buffer.erase(0, end + 1);
        if (line.empty()) continue;
        // "wait 250" sleeps 250 ms; the sleep also stops reading the socket until it ends.
        if (line.starts_with("wait ")) {
          unsigned long milliseconds = 0;
          const auto text = std::string_view(line).substr(5);
          const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
          // Trailing text such as "wait 5x" is reported and skipped rather than partly obeyed.
          if (error != std::errc() || last != text.data() + text.size()) {
            std::cerr << "quillmor-drive: not a wait line: " << line << '\n';
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
          }
          continue;
        }
        // The id is the first word, or the whole line when it has no space; it stays open until
        // note_answer sees its ok or err.
        open.insert(line.substr(0, line.find(' ')));
        if (!write_all(fd, line + "\n")) {
          std::cerr << "quillmor-drive: cannot write to the launcher\n";
          return 1;
        }
      }
    }
  }
  close(fd);
  return 0;
}
