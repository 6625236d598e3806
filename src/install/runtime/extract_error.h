#pragma once
// Why unpacking the Java runtime stopped.

#include <string>
#include <utility>
#include <variant>

#include "platform/storage_error.h"

namespace quillmor::install::runtime {

class ExtractError {
 public:
  struct Cancelled {};
  // The archive or a listed file is not what the manifest says; the message names the entry.
  struct Invalid {
    std::string message;
  };

  static ExtractError cancelled() { return ExtractError(Cancelled{}); }
  static ExtractError io(platform::IoError error) { return ExtractError(std::move(error)); }
  static ExtractError invalid(std::string message) { return ExtractError(Invalid{std::move(message)}); }

  bool is_cancelled() const { return std::holds_alternative<Cancelled>(state_); }
  const platform::IoError* io_error() const { return std::get_if<platform::IoError>(&state_); }
  const Invalid* invalid_reason() const { return std::get_if<Invalid>(&state_); }

 private:
  explicit ExtractError(std::variant<Cancelled, platform::IoError, Invalid> state) : state_(std::move(state)) {}
  std::variant<Cancelled, platform::IoError, Invalid> state_;
};

template <class T>
using ExtractResult = Result<T, ExtractError>;

}  // namespace quillmor::install::runtime
