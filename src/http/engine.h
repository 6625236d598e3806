#pragma once
// The machinery behind one Client: a libcurl multi handle (so connections, the DNS cache and
// TLS sessions are shared by all its requests) driven from the asynchronous runtime. Every call
// into libcurl runs on one strand; sockets are watched through Asio descriptors that never own
// the file descriptor, and libcurl's timer is an Asio timer.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "async/asio.h"
#include "base/error/result.h"
#include "http/client.h"
#include "http/failure.h"
#include "http/trust.h"

namespace quillmor::http {

namespace asio = async::asio;

class Transfer;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static Result<std::shared_ptr<Engine>, Failure> create(async::Executor executor, ClientOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const ClientOptions& options() const { return options_; }

  // Builds the transfer for a request without starting it (any thread); libcurl follows at most
  // `libcurl_redirects` of its redirects itself.
  Result<std::shared_ptr<Transfer>, Failure> prepare(Request request, long libcurl_redirects);
  // The rest post to the strand and return at once (any thread).
  void start(std::shared_ptr<Transfer> transfer);
  void stop(std::shared_ptr<Transfer> transfer, Failure failure);
  void resume(std::shared_ptr<Transfer> transfer);
  // Ends every transfer and closes every connection; the client is going away.
  void shut_down();

 private:
  struct Socket;
  struct Key {};

 public:
  Engine(Key, async::Executor executor, ClientOptions options);

 private:
  // libcurl's callbacks; all run on the strand, inside a call into libcurl.
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void* socket_user);
  static int on_timer(CURLM* multi, long timeout_ms, void* user);
  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* user, curl_socket_t fd);

  // Strand only.
  void close_everything();
  void act(curl_socket_t fd, int events);
  void run_curl(curl_socket_t fd, int events);
  void read_while_ready(const std::shared_ptr<Socket>& socket);
  void hand_over();
  void collect_finished();
  void finish(const std::shared_ptr<Transfer>& transfer, std::optional<Failure> failure);
  void watch(const std::shared_ptr<Socket>& socket);
  void forget_socket(curl_socket_t fd);
  void arm_read_timer(const std::shared_ptr<Transfer>& transfer, std::chrono::steady_clock::time_point deadline);
  void check_read_timer(const std::shared_ptr<Transfer>& transfer);
  std::shared_ptr<Socket> adopt_socket(curl_socket_t fd, bool owned);

  ClientOptions options_;
  asio::strand<async::Executor> strand_;
  Trust trust_;
  bool global_ = false;  // curl_global_init succeeded and wants its cleanup
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  bool closed_ = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace quillmor::http
