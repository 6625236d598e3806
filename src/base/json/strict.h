#pragma once
// Strict reading of JSON documents. Every document the launcher receives or reads from disk goes
// through here: a key repeated in one object, text that is not valid UTF-8, trailing data, and
// numbers of the wrong kind are refused, where nlohmann-json alone would keep the last key, turn
// -1 into 2^64-1 or 1.5 into 1.
//
// Writing needs nothing of its own: build nlohmann::ordered_json, which keeps each record's key
// order, and dump() it compact or with dump(2).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error/result.h"

namespace quillmor::json {

using Value = nlohmann::json;

struct ReadError {
  std::string message;
};

// Parses one whole document. Error messages are valid UTF-8 (bytes of the document that are
// not appear as \xNN), so they can go into any JSON answer.
Result<Value, ReadError> parse(std::string_view text);

// The text, as the document writes it, of member `key` of the top-level object when the reader
// holds that member as a floating-point number (written with a fraction or an exponent, or an
// integer literal beyond 64 bits); none for anything else. A parsed value cannot tell 1e20 from
// 100000000000000000000, the text can.
std::optional<std::string> top_level_float_text(std::string_view text, std::string_view key);

// Numbers: only a JSON integer written without fraction or exponent is an integer; it must fit.
// -0 is the integer 0.
Result<std::uint64_t, ReadError> to_u64(const Value& value);
Result<std::uint32_t, ReadError> to_u32(const Value& value);
Result<std::string, ReadError> to_string(const Value& value);
Result<bool, ReadError> to_bool(const Value& value);

// Reads the members of one JSON object. Unknown keys are ignored; a missing key is an error.
class ObjectReader {
 public:
  // Fails unless `value` is an object. `what` names it in messages ("manifest", "files[3]").
  static Result<ObjectReader, ReadError> of(const Value& value, std::string what = {});
  // The reader keeps a pointer to the object, so it cannot be given a temporary.
  static Result<ObjectReader, ReadError> of(const Value&& value, std::string what = {}) = delete;

  bool has(std::string_view key) const;
  // The raw member, or an error when it is absent.
  Result<const Value*, ReadError> member(std::string_view key) const;
  const Value* find(std::string_view key) const;  // null when absent

  Result<std::uint64_t, ReadError> u64(std::string_view key) const;
  Result<std::uint32_t, ReadError> u32(std::string_view key) const;
  Result<std::string, ReadError> string(std::string_view key) const;
  Result<bool, ReadError> boolean(std::string_view key) const;

  const std::string& what() const { return what_; }
  // An error about member `key`: "{what}.{key}: {inner}".
  ReadError error_at(std::string_view key, const ReadError& inner) const;
  const Value& value() const { return *object_; }

 private:
  ObjectReader(const Value* object, std::string what) : object_(object), what_(std::move(what)) {}

  const Value* object_;
  std::string what_;
};

}  // namespace quillmor::json
