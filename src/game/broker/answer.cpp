#include "game/broker/answer.h"

#include <nlohmann/json.hpp>

#include "http/client.h"

namespace quillmor::game::broker {

Answer refusal(std::uint16_t status, std::string_view code) {
  nlohmann::ordered_json body;
  body["code"] = std::string(code);
  return {status, body.dump()};
}

std::string answer_bytes(const Answer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " ";
  out.append(http::reason_phrase(answer.status));
  out.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(answer.body.size()));
  out.append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  out.append(answer.body);
  return out;
}

}  // namespace quillmor::game::broker
