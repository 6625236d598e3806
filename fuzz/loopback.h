#pragma once
// A loopback listener of a fuzz target's own, and one connected pair of sockets per input, for
// the readers that take a real connection.

#include <utility>

#include "async/asio.h"

namespace quillmor::fuzz {

namespace asio = async::asio;

struct Loopback {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor{context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};

  // Client first, server second. Connected through the event loop: the fuzzer's timer signal
  // would interrupt a blocking connect or accept, and the loop's wait is simply resumed.
  std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connected_pair() {
    asio::ip::tcp::socket client(context);
    asio::ip::tcp::socket server(context);
    boost::system::error_code connected;
    boost::system::error_code accepted;
    client.async_connect(acceptor.local_endpoint(), [&](const boost::system::error_code& e) { connected = e; });
    acceptor.async_accept(server, [&](const boost::system::error_code& e) { accepted = e; });
    context.restart();
    context.run();
    if (connected) throw boost::system::system_error(connected);
    if (accepted) throw boost::system::system_error(accepted);
    return {std::move(client), std::move(server)};
  }
};

}  // namespace quillmor::fuzz
