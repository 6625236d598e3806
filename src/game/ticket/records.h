#pragma once
// The records of the web-API calls around a game start: the account, the launch and its server,
// the game ticket, and the request body both POST calls send.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error/result.h"
#include "base/json/strict.h"
#include "game/hwid/hardware_id.h"
#include "game/ticket/launcher_info.h"

namespace quillmor::game::ticket {

// Every reader takes each key as required, ignores unknown keys, and (through the strict JSON
// reader) refuses a repeated key.

struct Account {
  std::string id;
  static Result<Account, json::ReadError> from_json(const json::Value& value);
};

struct GameServer {
  std::string host;
  std::uint16_t port = 0;  // a JSON integer of 0 to 65535 written without fraction or exponent
  static Result<GameServer, json::ReadError> from_json(const json::Value& value);
};

struct GameLaunch {
  GameServer server;
  static Result<GameLaunch, json::ReadError> from_json(const json::Value& value);
};

// Opaque texts, handed to the game as received.
struct GameTicket {
  std::string ticket;
  std::string expires_at;
  static Result<GameTicket, json::ReadError> from_json(const json::Value& value);
  // {"ticket", "expiresAt"}
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const GameTicket&, const GameTicket&) = default;
};

// The body of POST /game/launch and POST /game/tickets: {"hwid", "launcher"}.
nlohmann::ordered_json ticket_request(const hwid::HardwareId& hwid, const LauncherInfo& launcher);

}  // namespace quillmor::game::ticket
