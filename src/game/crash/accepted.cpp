#include "game/crash/accepted.h"

namespace quillmor::game::crash {

Result<Accepted, json::ReadError> Accepted::from_json(const json::Value& value) {
  auto object = json::ObjectReader::of(value, "crash report answer");
  if (!object) return std::move(object).error();
  auto report_id = object->string("reportId");
  if (!report_id) return std::move(report_id).error();
  return Accepted{std::move(*report_id)};
}

}  // namespace quillmor::game::crash
