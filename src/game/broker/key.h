#pragma once
// The launcher key of one broker: the secret the game shows to get tickets.

#include <optional>
#include <string>
#include <string_view>

namespace quillmor::game::broker {

// 32 bytes of the system random source in URL-safe base64 without padding (43 characters);
// none when the random source failed.
std::optional<std::string> make_key();

// Whether `given` is the key. Only the lengths are compared in the open; the bytes are compared
// in time that does not depend on where they first differ.
bool key_matches(std::string_view given, std::string_view key);

}  // namespace quillmor::game::broker
