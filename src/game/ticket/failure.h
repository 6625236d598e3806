#pragma once
// How a web-API call of the launch failed: the error code, and the HTTP status of the answer it
// came from (none when no answer came), which the ticket broker relays to the game.

#include <cstdint>
#include <optional>

#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::game::ticket {

struct Failure {
  Error error;
  std::optional<std::uint16_t> status;

  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Outcome = Result<T, Failure>;

}  // namespace quillmor::game::ticket
