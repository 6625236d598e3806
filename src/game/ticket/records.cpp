#include "game/ticket/records.h"

#include <limits>
#include <utility>

namespace quillmor::game::ticket {

Result<Account, json::ReadError> Account::from_json(const json::Value& value) {
  auto object = json::ObjectReader::of(value, "account");
  if (!object) return std::move(object).error();
  auto id = object->string("id");
  if (!id) return std::move(id).error();
  // The id becomes an argument of the game's command line, where a NUL would end it early.
  if (id->find('\0') != std::string::npos) return object->error_at("id", json::ReadError{"holds a NUL"});
  return Account{std::move(*id)};
}

Result<GameServer, json::ReadError> GameServer::from_json(const json::Value& value) {
  auto object = json::ObjectReader::of(value, "server");
  if (!object) return std::move(object).error();
  auto host = object->string("host");
  if (!host) return std::move(host).error();
  auto port = object->u64("port");
  if (!port) return std::move(port).error();
  if (*port > std::numeric_limits<std::uint16_t>::max()) {
    return object->error_at("port", json::ReadError{"not a port number: " + std::to_string(*port)});
  }
  return GameServer{std::move(*host), static_cast<std::uint16_t>(*port)};
}

Result<GameLaunch, json::ReadError> GameLaunch::from_json(const json::Value& value) {
  auto object = json::ObjectReader::of(value, "launch");
  if (!object) return std::move(object).error();
  auto member = object->member("server");
  if (!member) return std::move(member).error();
  auto server = GameServer::from_json(**member);
  if (!server) return std::move(server).error();
  return GameLaunch{std::move(*server)};
}

Result<GameTicket, json::ReadError> GameTicket::from_json(const json::Value& value) {
  auto object = json::ObjectReader::of(value, "ticket");
  if (!object) return std::move(object).error();
  auto ticket = object->string("ticket");
  if (!ticket) return std::move(ticket).error();
  auto expires_at = object->string("expiresAt");
  if (!expires_at) return std::move(expires_at).error();
  return GameTicket{std::move(*ticket), std::move(*expires_at)};
}

nlohmann::ordered_json GameTicket::to_json() const {
  nlohmann::ordered_json out;
  out["ticket"] = ticket;
  out["expiresAt"] = expires_at;
  return out;
}

nlohmann::ordered_json ticket_request(const hwid::HardwareId& hwid, const LauncherInfo& launcher) {
  nlohmann::ordered_json out;
  out["hwid"] = hwid.to_json();
  out["launcher"] = launcher.to_json();
  return out;
}

}  // namespace quillmor::game::ticket
