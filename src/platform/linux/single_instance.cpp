#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json/strict.h"
#include "base/log/log.h"

namespace quillmor::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a later launch keeps trying to reach a first instance that holds the lock but is not
// listening yet (starting up) or any more (shutting down).
constexpr auto kReachFirstFor = 5s;
constexpr auto kRetryPause = 50ms;
// A peer gets this long to send its request; the first instance never waits longer on one.
constexpr auto kRequestDeadline = 2s;
// How long a later launch waits for the first to confirm it handled the request.
constexpr auto kConfirmDeadline = 5s;
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr char kConfirmation = '!';

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return "socket path too long: " + text;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or `deadline` has passed; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Everything the peer sends until it shuts its side, within the size and time limits.
std::optional<std::string> receive_all(int fd, Clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
      if (data.size() > kMaxRequest) return std::nullopt;
    } else if (n == 0) {
      return data;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

std::string encode_request(const LaunchRequest& request) {
  nlohmann::ordered_json out;
  out["args"] = request.args;
  out["cwd"] = request.cwd;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<LaunchRequest> decode_request(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::nullopt;
  auto reader = json::ObjectReader::of(*document);
  if (!reader) return std::nullopt;
  auto cwd = reader->string("cwd");
  auto args = reader->member("args");
  if (!cwd || !args || !(*args)->is_array()) return std::nullopt;
  LaunchRequest request;
  request.cwd = std::move(*cwd);
  for (const auto& arg : **args) {
    if (!arg.is_string()) return std::nullopt;
    request.args.push_back(arg.get<std::string>());
  }
  return request;
}

// Only a process of this same user counts as a later launch.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::getuid();
}

class ListeningGuard final : public InstanceGuard {
 public:
  ListeningGuard(Fd lock, Fd listener, Fd stop_read, Fd stop_write, std::filesystem::path socket_path,
                 SecondLaunchHandler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        stop_read_(std::move(stop_read)),
        stop_write_(std::move(stop_write)),
        socket_path_(std::move(socket_path)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { listen(); });
  }

  ~ListeningGuard() override {
    char byte = 0;
    while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    listener_.reset();
    // The socket goes before the lock, so a launch that gets the lock never finds our socket.
    ::unlink(socket_path_.c_str());
    lock_.reset();
  }

 private:
  void listen() {
    for (;;) {
      pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      int n = ::poll(entries, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        log::line(errno_text("single-instance listener"));
        return;
      }
      if (entries[1].revents != 0) return;
      if (entries[0].revents != 0) serve_one();
    }
  }

  void serve_one() {
    Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      // A peer that gave up before we got to it, or a transient shortage; the next one may do.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        log::line(errno_text("single-instance accept"));
        std::this_thread::sleep_for(kRetryPause);
      }
      return;
    }
    if (!peer_is_this_user(connection.get())) return;
    auto deadline = Clock::now() + kRequestDeadline;
    auto text = receive_all(connection.get(), deadline);
    if (!text) return;
    auto request = decode_request(*text);
    if (!request) return;
    try {
      handler_(std::move(*request));
    } catch (const std::exception& e) {
      log::line(log::concat("second launch: ", e.what()));
    } catch (...) {
      log::line("second launch: unknown failure");
    }
    send_all(connection.get(), std::string_view(&kConfirmation, 1), deadline);
  }

  Fd lock_;
  Fd listener_;
  Fd stop_read_;
  Fd stop_write_;
  std::filesystem::path socket_path_;
  SecondLaunchHandler handler_;
  std::thread thread_;
};

Result<std::unique_ptr<InstanceGuard>, std::string> start_listening(Fd lock, const std::filesystem::path& socket_path,
                                                                    const sockaddr_un& address,
                                                                    SecondLaunchHandler handler) {
  // Whoever holds the lock owns the socket path: what is there now was left by a launcher that
  // died without cleaning up.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return errno_text("cannot remove stale socket");
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return errno_text("socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_text("bind");
  }
  if (::listen(listener.get(), 8) != 0) return errno_text("listen");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno_text("pipe");
  Fd stop_read(pipe_fds[0]);
  Fd stop_write(pipe_fds[1]);
  return std::unique_ptr<InstanceGuard>(new ListeningGuard(std::move(lock), std::move(listener), std::move(stop_read),
                                                           std::move(stop_write), socket_path, std::move(handler)));
}

// Hands the request to the first instance and waits (within limits) for its confirmation. None
// when it was handed over; otherwise why not.
std::optional<std::string> signal_first(const sockaddr_un& address, const std::string& request) {
  Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) return errno_text("socket");
  int rc;
  do {
    rc = ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno_text("cannot reach the running launcher");
  auto deadline = Clock::now() + kConfirmDeadline;
  if (!send_all(connection.get(), request, deadline)) return errno_text("cannot reach the running launcher");
  ::shutdown(connection.get(), SHUT_WR);
  // The first instance confirms once it has handled the request; when it does not (it is
  // ending, say), this launch still ends: a launcher is running.
  if (wait_ready(connection.get(), POLLIN, deadline)) {
    char byte;
    while (::recv(connection.get(), &byte, 1, 0) < 0 && errno == EINTR) {
    }
  }
  return std::nullopt;
}

}  // namespace

Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                         const std::string& identifier, const LaunchRequest& self,
                                                         SecondLaunchHandler on_second_launch) {
  const auto lock_path = folder / (identifier + ".lock");
  const auto socket_path = folder / (identifier + ".sock");
  auto address = socket_address(socket_path);
  if (!address) return std::move(address).error();
  const std::string request = encode_request(self);

  const auto give_up = Clock::now() + kReachFirstFor;
  for (;;) {
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return errno_text(("cannot open " + lock_path.native()).c_str());
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto guard = start_listening(std::move(lock), socket_path, *address, std::move(on_second_launch));
      if (!guard) return std::move(guard).error();
      return InstanceClaim(std::move(*guard));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return errno_text("cannot lock the single-instance guard");
    lock.reset();

    auto failure = signal_first(*address, request);
    if (!failure) return InstanceClaim(AlreadyRunning{});
    // The holder is starting up or shutting down; try again, taking the lock if it has gone.
    if (Clock::now() >= give_up) return *failure;
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<std::filesystem::path, std::string> instance_folder() {
  const uid_t uid = ::getuid();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0) {
      return std::filesystem::path(runtime);
    }
  }
  // No usable runtime folder: a private one of our own under /tmp.
  std::filesystem::path folder = "/tmp/quillmor-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return errno_text(("cannot create " + folder.native()).c_str());
  Fd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return errno_text(("cannot open " + folder.native()).c_str());
  struct stat info {};
  if (::fstat(handle.get(), &info) != 0) return errno_text(("cannot inspect " + folder.native()).c_str());
  if (info.st_uid != uid) return folder.native() + " belongs to another user";
  if ((info.st_mode & 077) != 0 && ::fchmod(handle.get(), 0700) != 0) {
    return errno_text(("cannot make " + folder.native() + " private").c_str());
  }
  return folder;
}

}  // namespace quillmor::platform
