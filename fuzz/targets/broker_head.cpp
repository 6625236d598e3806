// The ticket broker reading the one request a game sends, over a real loopback connection, then
// judging it and writing the answer. The input's first byte picks what the web API answers, so
// the relayed failures are encoded too; the rest is the request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "async/asio.h"
#include "game/broker/answer.h"
#include "game/broker/handle.h"
#include "game/broker/head.h"
#include "loopback.h"

namespace {

namespace asio = quillmor::async::asio;
namespace broker = quillmor::game::broker;
namespace ticket = quillmor::game::ticket;
using asio::ip::tcp;

ticket::TicketFetcher fetcher_answering(std::uint8_t choice) {
  return [choice]() -> quillmor::async::Task<ticket::Outcome<ticket::GameTicket>> {
    switch (choice % 4) {
      case 0: co_return ticket::GameTicket{"t", "2030-01-01T00:00:00Z"};
      case 1: co_return ticket::Failure{quillmor::Error("maintenance"), 503};
      case 2: co_return ticket::Failure{quillmor::Error("network_error"), std::nullopt};
      default: co_return ticket::Failure{quillmor::Error("odd_code"), static_cast<std::uint16_t>(choice * 7)};
    }
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quillmor::fuzz::Loopback loopback;
  if (size == 0) return 0;
  std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto [client, server] = loopback.connected_pair();
  if (!request.empty()) asio::write(client, asio::buffer(request.data(), request.size()));
  client.shutdown(tcp::socket::shutdown_send);

  broker::Shared shared("127.0.0.1:4000", std::string(43, 'k'), fetcher_answering(data[0]),
                        [] { return std::chrono::steady_clock::time_point{}; });
  asio::co_spawn(
      loopback.context,
      [&]() -> quillmor::async::Task<void> {
        auto head = co_await broker::read_head(server);
        if (!head) co_return;
        (void)broker::body_length(*head);
        auto answer = co_await broker::handle(*head, shared);
        (void)broker::answer_bytes(answer);
      },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  loopback.context.restart();
  loopback.context.run();
  return 0;
}
