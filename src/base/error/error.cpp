#include "base/error/error.h"

#include "base/error/codes.h"

namespace quillmor::error {

Error::Error(std::string code) : code_(std::move(code)) {}

Error Error::with_details(std::string code, std::initializer_list<std::pair<std::string_view, std::uint64_t>> pairs) {
  Error error(std::move(code));
  for (const auto& [name, value] : pairs) error.details_[name] = value;
  return error;
}

Error Error::unexpected() { return Error(error::codes::kUnexpected); }
Error Error::network() { return Error(error::codes::kNetworkError); }
Error Error::keychain() { return Error(error::codes::kKeychainUnavailable); }

nlohmann::ordered_json Error::to_json() const {
  nlohmann::ordered_json out;
  out["code"] = code_;
  if (!details_.empty()) {
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    for (const auto& [name, value] : details_) details[std::string(name)] = value;
    out["details"] = std::move(details);
  }
  return out;
}

}  // namespace quillmor::error
