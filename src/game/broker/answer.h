#pragma once
// What the broker sends back: one status with a small JSON body, and the connection closes.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor::game::broker {

struct Answer {
  std::uint16_t status;
  std::string body;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The broker's own error form: {"code": code}.
Answer refusal(std::uint16_t status, std::string_view code);

// The bytes on the wire: the status line with the standard reason phrase (an empty one for a
// status without a phrase), the JSON content type, the length, no caching, "Connection: close".
std::string answer_bytes(const Answer& answer);

}  // namespace quillmor::game::broker
