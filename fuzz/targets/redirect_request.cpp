// The sign-in redirect listener's reading of one request, over a real loopback connection (the
// reader's rules are about how bytes arrive), then the judging of its target.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/redirect/request.h"
#include "async/asio.h"
#include "loopback.h"

namespace {

namespace asio = quillmor::async::asio;
using asio::ip::tcp;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quillmor::fuzz::Loopback loopback;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto [client, server] = loopback.connected_pair();
  // The whole input is sent at once and the sending side closed, so the reader meets every
  // length of head up to its cap and the end of the stream.
  if (!input.empty()) asio::write(client, asio::buffer(input.data(), input.size()));
  client.shutdown(tcp::socket::shutdown_send);

  std::optional<std::string> target;
  asio::co_spawn(loopback.context, quillmor::account::redirect::read_target(server),
                 [&](std::exception_ptr error, std::optional<std::string> result) {
                   if (error) std::rethrow_exception(error);
                   target = std::move(result);
                 });
  loopback.context.restart();
  loopback.context.run();
  if (target) (void)quillmor::account::redirect::route(*target, "expected-state");
  return 0;
}
