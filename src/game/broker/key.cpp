#include "game/broker/key.h"

#include <sodium.h>

#include "platform/random.h"

namespace quillmor::game::broker {
Result<std::string, std::error_code> make_key() { return platform::random_token(); }

bool key_matches(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  return sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

}  // namespace quillmor::game::broker
