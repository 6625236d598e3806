#include "http/engine.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "http/handle_builder.h"
#include "http/transfer.h"
#include "http/trust.h"
#include "platform/socket.h"

namespace quillmor::http {

// A socket libcurl uses, watched through a descriptor that never owns it: libcurl (or our own
// close callback) closes it, after the descriptor has let go.
struct Engine::Socket {
  Socket(const asio::strand<async::Executor>& strand, curl_socket_t socket_fd, bool owned_here)
      : descriptor(strand), fd(socket_fd), owned(owned_here) {}

  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  bool owned;      // opened by our open callback; closed by our close callback
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits libcurl asked for
  bool waiting_read = false;
  bool waiting_write = false;
  bool check_posted = false;
  bool gone = false;  // the descriptor let go; pending completions only end
};

namespace {

// Idle connections kept for reuse: more than the downloads run at once (8).
constexpr long kIdleConnections = 16;

std::string curl_message(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += detail;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  }
  return message;
}

// libcurl (7.88 here) opens the wake-up socket pair of a multi handle without close-on-exec and
// does not say which descriptors those are.
CURLM* make_multi_handle() {
  CURLM* multi = nullptr;
  platform::close_on_exec_sockets_made_by([&multi] { multi = curl_multi_init(); });
  return multi;
}

}  // namespace

Result<std::shared_ptr<Engine>, Failure> Engine::create(async::Executor executor, ClientOptions options) {
  auto trust = make_trust(options.extra_ca_file);
  if (!trust) return std::move(trust).error();
  auto engine = std::make_shared<Engine>(Key{}, std::move(executor), std::move(options));
  if (engine->multi_ == nullptr) return Failure{FailureKind::Builder, "cannot set up libcurl"};
  engine->trust_ = std::move(*trust);
  return engine;
}

Engine::Engine(Key, async::Executor executor, ClientOptions options)
    : options_(std::move(options)), strand_(asio::make_strand(std::move(executor))), timer_(strand_) {
  global_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!global_) return;
  multi_ = make_multi_handle();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, options_.allow_http2 ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING);
  // libcurl's own limit follows the number of transfers in flight at the moment one ends, so a
  // batch that runs eight at a time would lose idle connections whenever few are running.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
}

Engine::~Engine() {
  // With the multi handle still there, the runtime dropped the handler that was to shut us down.
  if (multi_ != nullptr) close_everything();
  // Last, after every handler that could still clean up a handle has run.
  if (global_) curl_global_cleanup();
}

Result<std::shared_ptr<Transfer>, Failure> Engine::prepare(Request request, long libcurl_redirects) {
  auto transfer = std::make_shared<Transfer>(strand_, weak_from_this());
  if (auto built = HandleBuilder::build(*transfer, std::move(request), libcurl_redirects, options_, trust_); !built) {
    return std::move(built).error();
  }
  CURL* easy = transfer->easy_;
  if (curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open_socket) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this) != CURLE_OK) {
    return Failure{FailureKind::Builder, "cannot set the socket callbacks"};
  }
  return transfer;
}

void Engine::start(std::shared_ptr<Transfer> transfer) {
  asio::post(strand_, [self = shared_from_this(), transfer = std::move(transfer)] {
    if (self->closed_) {
      self->finish(transfer, Failure{FailureKind::Request, "the client was closed"});
      return;
    }
    CURLMcode code = curl_multi_add_handle(self->multi_, transfer->easy_);
    if (code != CURLM_OK) {
      self->finish(transfer, Failure{FailureKind::Request, curl_multi_strerror(code)});
      return;
    }
    transfer->active_ = true;
    self->transfers_.emplace(transfer->easy_, transfer);
    if (transfer->read_timeout_) {
      self->arm_read_timer(transfer, std::chrono::steady_clock::now() + *transfer->read_timeout_);
    }
  });
}

void Engine::stop(std::shared_ptr<Transfer> transfer, Failure failure) {
  asio::post(strand_, [self = shared_from_this(), transfer = std::move(transfer), failure = std::move(failure)] {
    if (transfer->easy_ != nullptr) self->finish(transfer, failure);
  });
}

void Engine::resume(std::shared_ptr<Transfer> transfer) {
  asio::post(strand_, [self = shared_from_this(), transfer = std::move(transfer)] {
    if (!transfer->active_) return;
    // libcurl hands over what it held back from inside this call, then reads on.
    CURLcode code = curl_easy_pause(transfer->easy_, CURLPAUSE_CONT);
    if (code != CURLE_OK) {
      self->finish(transfer, Failure{FailureKind::Body, curl_message(code, transfer->error_buffer_)});
    }
    self->hand_over();
  });
}

void Engine::shut_down() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->multi_ != nullptr) self->close_everything();
  });
}

void Engine::close_everything() {
  closed_ = true;
  while (!transfers_.empty()) {
    auto transfer = transfers_.begin()->second;
    finish(transfer, Failure{transfer->failure_kind(CURLE_ABORTED_BY_CALLBACK), "the client was closed"});
  }
  timer_.cancel();
  // Closes the pooled connections through our close callback.
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  for (auto& [fd, socket] : sockets_) {
    socket->gone = true;
    socket->descriptor.release();
  }
  sockets_.clear();
}

void Engine::finish(const std::shared_ptr<Transfer>& transfer, std::optional<Failure> failure) {
  if (transfer->active_) {
    curl_multi_remove_handle(multi_, transfer->easy_);
    transfers_.erase(transfer->easy_);
  }
  transfer->complete(std::move(failure));
  curl_easy_cleanup(transfer->easy_);
  transfer->easy_ = nullptr;
}

void Engine::act(curl_socket_t fd, int events) {
  run_curl(fd, events);
  hand_over();
}

void Engine::run_curl(curl_socket_t fd, int events) {
  if (multi_ == nullptr) return;
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collect_finished();
}

// libcurl reads one buffer (over TLS: one record) per call. While the socket has more, read on a
// few times before waking the readers, so that they get fewer, larger pieces.
void Engine::read_while_ready(const std::shared_ptr<Socket>& socket) {
  constexpr int rounds = 4;
  run_curl(socket->fd, CURL_CSELECT_IN);
  for (int round = 1; round < rounds && !socket->gone && (socket->wanted & CURL_POLL_IN); ++round) {
    if (!platform::readiness_now(socket->fd, true, false).reported) break;
    run_curl(socket->fd, CURL_CSELECT_IN);
  }
  hand_over();
}

void Engine::hand_over() {
  for (auto& [easy, transfer] : transfers_) {
    if (!transfer->fresh_data_) continue;
    transfer->fresh_data_ = false;
    std::lock_guard lock(transfer->mutex);
    if (!transfer->buffer_.empty()) transfer->wake_all();
  }
}

void Engine::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto found = transfers_.find(message->easy_handle);
    if (found == transfers_.end()) continue;
    auto transfer = found->second;
    CURLcode code = message->data.result;
    if (code == CURLE_OK) {
      finish(transfer, std::nullopt);
    } else {
      finish(transfer, Failure{transfer->failure_kind(code), curl_message(code, transfer->error_buffer_)});
    }
  }
}

void Engine::arm_read_timer(const std::shared_ptr<Transfer>& transfer, std::chrono::steady_clock::time_point deadline) {
  transfer->read_timer_.expires_at(deadline);
  transfer->read_timer_.async_wait([self = weak_from_this(), transfer](async::error_code error) {
    if (error) return;
    if (auto engine = self.lock()) engine->check_read_timer(transfer);
  });
}

// The read time-out runs only while the reader waits with nothing buffered: a reader that is
// busy elsewhere (the speed limiter, a pause) holds the transfer without using up the time.
void Engine::check_read_timer(const std::shared_ptr<Transfer>& transfer) {
  if (!transfer->active_) return;
  const auto timeout = *transfer->read_timeout_;
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  {
    std::lock_guard lock(transfer->mutex);
    if (transfer->has_parked() && transfer->buffer_.empty()) {
      if (transfer->wait_started_ + timeout > now) next = transfer->wait_started_ + timeout;
    } else {
      next = now + timeout;
    }
  }
  if (next) {
    arm_read_timer(transfer, *next);
    return;
  }
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  finish(transfer, Failure{transfer->failure_kind(CURLE_OPERATION_TIMEDOUT),
                           log::concat("the server sent nothing for ", waited, " ms")});
}

std::shared_ptr<Engine::Socket> Engine::adopt_socket(curl_socket_t fd, bool owned) {
  // A number left behind by a socket closed without our knowledge must not stay registered.
  forget_socket(fd);
  auto socket = std::make_shared<Socket>(strand_, fd, owned);
  async::error_code error;
  socket->descriptor.assign(fd, error);
  if (error) return nullptr;
  sockets_.emplace(fd, socket);
  return socket;
}

void Engine::forget_socket(curl_socket_t fd) {
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  found->second->gone = true;
  found->second->descriptor.release();
  sockets_.erase(found);
}

// Asio reports a socket becoming ready once; libcurl expects to hear about it as long as it is
// ready (it reads one buffer per call). So each watch also looks at the socket's current state
// after the wait is queued, and acts at once when it is ready already.
void Engine::watch(const std::shared_ptr<Socket>& socket) {
  if (socket->gone) return;
  auto self = weak_from_this();
  if ((socket->wanted & CURL_POLL_IN) && !socket->waiting_read) {
    socket->waiting_read = true;
    socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [self, socket](async::error_code error) {
      socket->waiting_read = false;
      if (error || socket->gone || !(socket->wanted & CURL_POLL_IN)) return;
      if (auto engine = self.lock()) {
        engine->read_while_ready(socket);
        engine->watch(socket);
      }
    });
  }
  if ((socket->wanted & CURL_POLL_OUT) && !socket->waiting_write) {
    socket->waiting_write = true;
    socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, [self, socket](async::error_code error) {
      socket->waiting_write = false;
      if (error || socket->gone || !(socket->wanted & CURL_POLL_OUT)) return;
      if (auto engine = self.lock()) {
        engine->act(socket->fd, CURL_CSELECT_OUT);
        engine->watch(socket);
      }
    });
  }
  if (socket->check_posted || socket->wanted == 0) return;
  const platform::Readiness ready =
      platform::readiness_now(socket->fd, (socket->wanted & CURL_POLL_IN) != 0, (socket->wanted & CURL_POLL_OUT) != 0);
  if (!ready.reported) return;
  int events = 0;
  if (ready.readable) events |= CURL_CSELECT_IN;
  if (ready.writable) events |= CURL_CSELECT_OUT;
  socket->check_posted = true;
  asio::post(strand_, [self, socket, events] {
    socket->check_posted = false;
    if (socket->gone) return;
    int still_wanted = 0;
    if ((events & CURL_CSELECT_IN) && (socket->wanted & CURL_POLL_IN)) still_wanted |= CURL_CSELECT_IN;
    if ((events & CURL_CSELECT_OUT) && (socket->wanted & CURL_POLL_OUT)) still_wanted |= CURL_CSELECT_OUT;
    if (auto engine = self.lock()) {
      if (still_wanted == CURL_CSELECT_IN) {
        engine->read_while_ready(socket);
      } else if (still_wanted != 0) {
        engine->act(socket->fd, still_wanted);
      }
      engine->watch(socket);
    }
  });
}

int Engine::on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
  auto& engine = *static_cast<Engine*>(user);
  auto found = engine.sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found == engine.sockets_.end()) return 0;
    found->second->wanted = 0;
    // A socket libcurl opened itself (its resolver's wake-up pair) is closed by libcurl next.
    if (!found->second->owned) engine.forget_socket(fd);
    return 0;
  }
  std::shared_ptr<Socket> socket;
  if (found != engine.sockets_.end()) {
    socket = found->second;
  } else {
    platform::set_close_on_exec(fd);
    socket = engine.adopt_socket(fd, false);
    if (!socket) return -1;
  }
  socket->wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
  engine.watch(socket);
  return 0;
}

int Engine::on_timer(CURLM*, long timeout_ms, void* user) {
  auto& engine = *static_cast<Engine*>(user);
  // Every call replaces the one before; a posted "now" that was replaced since does nothing.
  const std::uint64_t generation = ++engine.timer_generation_;
  if (timeout_ms < 0) {
    engine.timer_.cancel();
    return 0;
  }
  auto self = engine.weak_from_this();
  if (timeout_ms == 0) {
    // "As soon as possible" is common (every new or resumed transfer); a post spares the timer.
    engine.timer_.cancel();
    asio::post(engine.strand_, [self, generation] {
      auto live = self.lock();
      if (live && live->timer_generation_ == generation) live->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  engine.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  engine.timer_.async_wait([self](async::error_code error) {
    if (error) return;
    if (auto live = self.lock()) live->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

curl_socket_t Engine::on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto& engine = *static_cast<Engine*>(user);
  const int fd = platform::open_socket(address->family, address->socktype, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (!engine.adopt_socket(fd, true)) {
    platform::close_socket(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int Engine::on_close_socket(void* user, curl_socket_t fd) {
  static_cast<Engine*>(user)->forget_socket(fd);
  return platform::close_socket(fd);
}

}  // namespace quillmor::http
