#pragma once
// A plain blocking TCP client on 127.0.0.1 for talking to the launcher's listeners the way a
// browser or a game would, byte for byte.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor::testing {

class LoopbackClient {
 public:
  // Connects at once; connected() tells whether the port accepted.
  explicit LoopbackClient(std::uint16_t port);
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient();

  bool connected() const { return fd_ >= 0; }
  // False when the bytes could not all be written (the server closed, say).
  bool send(std::string_view bytes);
  void shutdown_send();
  // Everything the server writes until it closes the connection, or until `limit` passes (a
  // generous bound against hangs; none then).
  std::optional<std::string> read_to_end(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  int fd_ = -1;
};

// Sends `request`, then reads the whole answer; none when the port refused or the answer did
// not end in time.
std::optional<std::string> exchange(std::uint16_t port, std::string_view request);

// True when nothing listens on the port any more.
bool refuses_connections(std::uint16_t port);

// A port on 127.0.0.1 that was free a moment ago: bound, then let go.
std::uint16_t unused_port();

// The status line of an HTTP answer ("HTTP/1.1 200 OK"), its body, and one header's value.
std::string status_line_of(std::string_view answer);
std::string body_of(std::string_view answer);
std::optional<std::string> header_of(std::string_view answer, std::string_view name);

}  // namespace quillmor::testing
