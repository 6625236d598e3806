#pragma once
// The one error of every command: a stable lower_snake_case code the page maps to a text, and
// named numbers for the few codes that carry them.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error/result.h"

namespace quillmor::error {

class Error {
 public:
  // Detail names are fixed texts of the launcher (string literals), never received data.
  using Details = std::map<std::string_view, std::uint64_t>;

  explicit Error(std::string code);

  // A later pair with a name already present replaces the earlier value.
  static Error with_details(std::string code, std::initializer_list<std::pair<std::string_view, std::uint64_t>> pairs);
  static Error unexpected();
  static Error network();
  static Error keychain();

  const std::string& code() const noexcept { return code_; }
  const Details& details() const noexcept { return details_; }

  // What the page receives: {"code": ...} and, only when there are details, "details".
  nlohmann::ordered_json to_json() const;
  // For logs and messages: the code alone.
  const std::string& text() const noexcept { return code_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string code_;
  Details details_;
};

}  // namespace quillmor::error

namespace quillmor {
using error::Error;
}  // namespace quillmor
