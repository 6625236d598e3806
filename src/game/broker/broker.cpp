#include "game/broker/broker.h"

#include <atomic>
#include <utility>
#include <variant>

#include "async/runtime.h"
#include "game/broker/key.h"
#include "platform/socket.h"

namespace quillmor::game::broker {
namespace {

namespace asio = async::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// The connection limit: permits only ever tried, never waited for.
class Permits {
 public:
  class Permit {
   public:
    explicit Permit(std::shared_ptr<Permits> owner) : owner_(std::move(owner)) {}
    Permit(Permit&&) noexcept = default;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() {
      if (owner_) owner_->taken_.fetch_sub(1, std::memory_order_acq_rel);
    }

   private:
    std::shared_ptr<Permits> owner_;
  };

  static std::optional<Permit> try_take(const std::shared_ptr<Permits>& permits) {
    unsigned taken = permits->taken_.load(std::memory_order_acquire);
    do {
      if (taken >= kMaxConnections) return std::nullopt;
    } while (!permits->taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel));
    return Permit(permits);
  }

 private:
  std::atomic<unsigned> taken_{0};
};

// The base executor for fresh strands: the runtime's own context when the caller gave one of its
// strands, so that connections never queue behind the caller's task.
async::Executor context_executor(const async::Executor& executor) {
  using Strand = asio::strand<asio::io_context::executor_type>;
  if (const auto* strand = executor.target<Strand>()) return strand->get_inner_executor();
  return executor;
}

void close_quietly(tcp::socket& connection) {
  async::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

// The permit is held for as long as the connection is served.
async::Task<void> serve(tcp::socket connection, std::shared_ptr<Shared> shared, [[maybe_unused]] Permits::Permit permit,
                        std::chrono::steady_clock::duration head_timeout) {
  auto read = co_await (read_head(connection) || async::sleep(head_timeout));
  if (read.index() != 0 || !std::get<0>(read)) {
    async::error_code ignored;
    connection.close(ignored);
    co_return;
  }
  const Answer answer = co_await handle(*std::get<0>(read), *shared);
  const std::string bytes = answer_bytes(answer);
  co_await asio::async_write(connection, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  close_quietly(connection);
}

// Accepted connections each get a strand of their own: a head read races its time-out, and the
// two sides of that race must not run at once.
void serve_accepted(int fd, const async::Executor& base, const std::shared_ptr<Shared>& shared,
                    const std::shared_ptr<Permits>& permits, const Options& options) {
  std::optional<Permits::Permit> permit = Permits::try_take(permits);
  if (!permit) {
    platform::close_socket(fd);  // over the limit: closed at once, nothing read or written
    return;
  }
  auto strand = asio::make_strand(base);
  tcp::socket connection(strand);
  async::error_code failure;
  connection.assign(tcp::v4(), fd, failure);
  if (failure) {
    platform::close_socket(fd);
    return;
  }
  async::spawn(strand, serve(std::move(connection), shared, std::move(*permit), options.head_timeout),
               [](std::exception_ptr) {});
}

}  // namespace

namespace detail {
struct Listener {
  explicit Listener(const async::Executor& strand) : acceptor(strand) {}
  tcp::acceptor acceptor;
};
}  // namespace detail

namespace {

async::Task<void> accept_loop(std::shared_ptr<detail::Listener> listener, async::Executor base,
                              std::shared_ptr<Shared> shared, Options options) {
  auto permits = std::make_shared<Permits>();
  tcp::acceptor& acceptor = listener->acceptor;
  bool pause = false;
  while (acceptor.is_open()) {
    if (pause) {
      co_await async::sleep(options.accept_pause);
      pause = false;
      continue;
    }
    auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (!acceptor.is_open()) break;
    if (waited) {
      pause = true;
      continue;
    }
    platform::Accepted accepted = platform::accept_connection(acceptor.native_handle());
    switch (accepted.status) {
      case platform::Accepted::Status::NonePending: break;
      case platform::Accepted::Status::Failed: pause = true; break;
      case platform::Accepted::Status::Connection: serve_accepted(accepted.fd, base, shared, permits, options); break;
    }
  }
}

}  // namespace

Broker::Broker(std::shared_ptr<detail::Listener> listener, std::uint16_t port, std::string key)
    : listener_(std::move(listener)), port_(port), key_(std::move(key)) {}

Broker::~Broker() {
  std::shared_ptr<detail::Listener> listener = listener_;
  asio::post(listener->acceptor.get_executor(), [listener] {
    async::error_code ignored;
    listener->acceptor.close(ignored);
  });
}

Result<std::unique_ptr<Broker>, std::error_code> Broker::start(async::Executor executor, ticket::TicketFetcher fetcher,
                                                               Options options) {
  const async::Executor base = context_executor(executor);
  auto listener = std::make_shared<detail::Listener>(asio::make_strand(base));
  auto opened = platform::open_stream_socket(tcp::v4().family());
  if (!opened) return opened.error();
  const int fd = *opened;
  async::error_code failure;
  listener->acceptor.assign(tcp::v4(), fd, failure);
  if (failure) {
    platform::close_socket(fd);
    return std::error_code(failure);
  }
  // From here the acceptor owns the descriptor and closes it on every failure below.
  listener->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), failure);
  if (!failure) listener->acceptor.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) return std::error_code(failure);
  const tcp::endpoint local = listener->acceptor.local_endpoint(failure);
  if (failure) return std::error_code(failure);
  auto key = make_key();
  if (!key) return key.error();

  Clock clock = options.clock ? options.clock : Clock([] { return std::chrono::steady_clock::now(); });
  auto shared =
      std::make_shared<Shared>("127.0.0.1:" + std::to_string(local.port()), *key, std::move(fetcher), std::move(clock));
  const async::Executor strand = listener->acceptor.get_executor();
  async::spawn(strand, accept_loop(listener, base, std::move(shared), std::move(options)), [](std::exception_ptr) {});
  return std::unique_ptr<Broker>(new Broker(std::move(listener), local.port(), std::move(*key)));
}

}  // namespace quillmor::game::broker
