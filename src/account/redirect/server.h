#pragma once
// The sign-in redirect listener: a small HTTP/1.1 server on 127.0.0.1 that exists only while one
// sign-in waits for the browser to come back. Each connection is served by its own task; the
// first code or error handed over decides the sign-in, and from then on the port is closed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "async/asio.h"
#include "async/hand_over.h"
#include "async/reply.h"
#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::account::redirect {

// An authorization code from the browser, and the way back to the tab that brought it.
class Redirect {
 public:
  Redirect(std::string code, async::ReplySender reply) : code_(std::move(code)), reply_(std::move(reply)) {}

  const std::string& code() const { return code_; }

  // Tells the tab whether the code exchange succeeded; the code is forgotten.
  void finish(bool ok) &&;

 private:
  std::string code_;
  async::ReplySender reply_;
};

using Message = Result<Redirect>;

// How long the listener waits for each step; tests shorten them.
struct Limits {
  std::chrono::steady_clock::duration head = std::chrono::seconds(10);   // the whole request head
  std::chrono::steady_clock::duration reply = std::chrono::seconds(45);  // the exchange's outcome
  // After an accept that failed (out of descriptors, say), so that a lasting failure does not
  // keep a worker busy.
  std::chrono::steady_clock::duration accept_pause = std::chrono::milliseconds(100);
};

class CallbackServer {
 public:
  // Listens on 127.0.0.1 at a port the system chooses; "callback_unavailable" when it cannot.
  // Connections are served on `executor`.
  static Result<CallbackServer> bind(async::Executor executor, std::string state, bool english, Limits limits = {});

  CallbackServer(CallbackServer&&) noexcept = default;
  CallbackServer& operator=(CallbackServer&&) noexcept = default;

  std::uint16_t port() const { return port_; }

  // Serves connections until one hands over a code or an error, and answers it. The listener
  // is closed when this returns and also when the wait is abandoned (cancelled): later
  // connections are refused, and connection tasks still running find nobody to hand over to.
  static async::Task<Message> wait(CallbackServer server);

 private:
  CallbackServer(async::asio::ip::tcp::acceptor listener, std::uint16_t port, std::string state, bool english,
                 Limits limits);

  async::asio::ip::tcp::acceptor listener_;
  std::uint16_t port_;
  std::string state_;
  bool english_;
  Limits limits_;
};

// Serves one connection: reads the request (at most `limits.head`), routes it, hands over what
// it carries and answers the tab.
async::Task<void> serve(async::asio::ip::tcp::socket connection, std::shared_ptr<const std::string> state,
                        async::HandOver<Message>::Sender sender, bool english, Limits limits);

}  // namespace quillmor::account::redirect
