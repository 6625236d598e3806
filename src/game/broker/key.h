#pragma once
// The launcher key of one broker: the secret the game shows to get tickets.

#include <string>
#include <string_view>
#include <system_error>

#include "base/error/result.h"

namespace quillmor::game::broker {

// 32 bytes of the system random source in URL-safe base64 without padding (43 characters);
// the system's error when the random source failed.
Result<std::string, std::error_code> make_key();

// Whether `given` is the key. Only the lengths are compared in the open; the bytes are compared
// in time that does not depend on where they first differ.
bool key_matches(std::string_view given, std::string_view key);

}  // namespace quillmor::game::broker
