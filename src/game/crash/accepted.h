#pragma once
// The web API's answer to an accepted crash report.

#include <string>

#include "base/error/result.h"
#include "base/json/strict.h"

namespace quillmor::game::crash {

struct Accepted {
  std::string report_id;  // "reportId"

  // Other keys are ignored.
  static Result<Accepted, json::ReadError> from_json(const json::Value& value);
};

}  // namespace quillmor::game::crash
