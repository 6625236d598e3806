#include "account/redirect/server.h"

#include <utility>
#include <variant>

#include "account/redirect/page.h"
#include "account/redirect/request.h"
#include "async/runtime.h"
#include "base/error/codes.h"
#include "platform/socket.h"

namespace quillmor::account::redirect {
namespace {

namespace asio = async::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

Result<tcp::acceptor> open_listener(const async::Executor& executor) {
  auto opened = platform::open_stream_socket(tcp::v4().family());
  if (!opened) return Error(error::codes::kCallbackUnavailable);
  const int fd = *opened;
  tcp::acceptor listener(executor);
  async::error_code failure;
  listener.assign(tcp::v4(), fd, failure);
  if (failure) {
    platform::close_socket(fd);
    return Error(error::codes::kCallbackUnavailable);
  }
  listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), failure);
  if (!failure) listener.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) return Error(error::codes::kCallbackUnavailable);  // the acceptor closes the descriptor
  return listener;
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// What waiting on the listener gave.
enum class Accept { Served, Nothing, Failed };

// Takes one pending connection, if there is one, and starts its task.
Accept accept_one(tcp::acceptor& listener, const std::shared_ptr<const std::string>& state,
                  const async::HandOver<Message>& hand_over, bool english, const Limits& limits) {
  platform::Accepted accepted = platform::accept_connection(listener.native_handle());
  if (accepted.status == platform::Accepted::Status::NonePending) return Accept::Nothing;
  if (accepted.status == platform::Accepted::Status::Failed) return Accept::Failed;
  // Each connection on a strand of its own: its read races its time-out, and the two sides of
  // that race must not run at once.
  auto strand = asio::make_strand(listener.get_executor());
  tcp::socket connection(strand);
  async::error_code failure;
  connection.assign(tcp::v4(), accepted.fd, failure);
  if (failure) {
    platform::close_socket(accepted.fd);
    return Accept::Failed;
  }
  async::spawn(strand, serve(std::move(connection), state, hand_over.sender(), english, limits));
  return Accept::Served;
}

}  // namespace

void Redirect::finish(bool ok) && {
  std::move(reply_).send(ok);
  code_.clear();
}

CallbackServer::CallbackServer(tcp::acceptor listener, std::uint16_t port, std::string state, bool english,
                               Limits limits)
    : listener_(std::move(listener)), port_(port), state_(std::move(state)), english_(english), limits_(limits) {}

Result<CallbackServer> CallbackServer::bind(async::Executor executor, std::string state, bool english, Limits limits) {
  auto listener = open_listener(executor);
  if (!listener) return std::move(listener).error();
  async::error_code failure;
  tcp::endpoint local = listener->local_endpoint(failure);
  if (failure) return Error(error::codes::kCallbackUnavailable);
  return CallbackServer(std::move(*listener), local.port(), std::move(state), english, limits);
}

async::Task<Message> CallbackServer::wait(CallbackServer server) {
  // Both live in this frame: returning or being abandoned closes the channel and the listener.
  async::HandOver<Message> hand_over;
  auto state = std::make_shared<const std::string>(std::move(server.state_));
  tcp::acceptor listener = std::move(server.listener_);
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  bool pause = false;
  for (;;) {
    if (auto message = hand_over.try_take()) co_return std::move(*message);
    if (cancelled(cancellation)) throw boost::system::system_error(asio::error::operation_aborted);
    // Only readiness is awaited in the race, never a taken message or connection, so the side
    // that loses loses nothing.
    if (pause) {
      co_await (hand_over.ready() || async::sleep(server.limits_.accept_pause));
      pause = false;
      continue;
    }
    co_await (hand_over.ready() || listener.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable)));
    if (auto message = hand_over.try_take()) co_return std::move(*message);
    if (accept_one(listener, state, hand_over, server.english_, server.limits_) == Accept::Failed) pause = true;
  }
}

async::Task<void> serve(tcp::socket connection, std::shared_ptr<const std::string> state,
                        async::HandOver<Message>::Sender sender, bool english, Limits limits) {
  auto read = co_await (read_target(connection) || async::sleep(limits.head));
  if (read.index() != 0) co_return;
  std::optional<std::string>& target = std::get<0>(read);
  if (!target) co_return;

  Route routed = route(*target, *state);
  if (auto* code = std::get_if<std::string>(&routed.outcome)) {
    auto [reply_sender, reply_receiver] = async::reply_channel();
    if (!co_await sender.send(Redirect(std::move(*code), std::move(reply_sender)))) co_return;
    co_await (reply_receiver.settled() || async::sleep(limits.reply));
    std::optional<bool> answer = reply_receiver.answer();
    co_await respond(connection, answer.value_or(false) ? CallbackPage::SignedIn : CallbackPage::Failed, english);
  } else if (auto* error = std::get_if<Error>(&routed.outcome)) {
    co_await respond(connection, routed.page, english);
    co_await sender.send(std::move(*error));
  } else {
    co_await respond(connection, routed.page, english);
  }
}

}  // namespace quillmor::account::redirect
