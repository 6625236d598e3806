#include "base/json/strict.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/log/log.h"

namespace quillmor::json {
namespace {

// Builds the document like nlohmann's own DOM parser, but stops at the first key that repeats
// within one object.
class StrictDom final : public nlohmann::json_sax<Value> {
 public:
  explicit StrictDom(Value& root) : root_(root) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override {
    if (!put(Value::object())) return false;
    stack_.push_back(last_);
    return true;
  }
  // The member is made here, so that one look-up both finds a repeated key and gives the slot
  // that the value goes into.
  bool key(string_t& k) override {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [slot, made] = members.try_emplace(std::move(k));
    if (!made) {
      error_ = "duplicate key \"" + slot->first + "\"";
      return false;
    }
    pending_slot_ = &slot->second;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!put(Value::array())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // nlohmann quotes the bytes it last read, which may be the very bytes that are not UTF-8.
    error_ = log::valid_utf8(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
    } else if (stack_.back()->is_object()) {
      *pending_slot_ = std::move(v);
      last_ = pending_slot_;
    } else {
      stack_.back()->push_back(std::move(v));
      last_ = &stack_.back()->back();
    }
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;
  Value* last_ = nullptr;
  Value* pending_slot_ = nullptr;  // the member whose key came last
  std::string error_;
};

const char* kind_name(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_float: return "a number with a fraction or exponent";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "an object";
    default: return "not JSON";
  }
}

ReadError expected(const char* wanted, const Value& value) {
  return ReadError{std::string("expected ") + wanted + ", found " + kind_name(value)};
}

ReadError out_of_range(const char* wanted) { return ReadError{std::string(wanted) + " out of range"}; }

// nlohmann keeps an integer literal beyond 64 bits as a double; that is out of range rather than
// a fraction (a double this large has no fraction, whatever way it was written).
ReadError not_an_integer(const Value& value, const char* wanted) {
  if (value.is_number_float()) {
    double v = value.get<double>();
    if (v >= std::ldexp(1.0, 64) || v <= -std::ldexp(1.0, 63)) return out_of_range(wanted);
  }
  return expected(wanted, value);
}

template <class T>
Result<T, ReadError> unsigned_in_range(const Value& value, const char* wanted) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
    return out_of_range(wanted);
  }
  if (value.is_number_integer()) {
    // Only "-0" is kept as a signed integer that is not negative.
    if (value.get<std::int64_t>() == 0) return T{0};
    return ReadError{std::string("expected ") + wanted + ", found a negative integer"};
  }
  return not_an_integer(value, wanted);
}

// Finds the written text of one member of the top-level object when the reader holds it as a
// floating-point number. Nothing is built; only the depth is followed.
class FloatTextOfMember final : public nlohmann::json_sax<Value> {
 public:
  explicit FloatTextOfMember(std::string_view key) : key_(key) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& text) override {
    if (at_member()) found_ = text;
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    in_member_ = depth_ == 1 && k == key_;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // Only an object at the top has members.
    if (depth_ == 0) return false;
    return open();
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  const std::optional<std::string>& found() const { return found_; }

 private:
  bool at_member() const { return depth_ == 1 && in_member_; }
  bool value() {
    in_member_ = false;
    return depth_ != 0;  // a bare value at the top has no members
  }
  bool open() {
    in_member_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  std::size_t depth_ = 0;
  bool in_member_ = false;
  std::optional<std::string> found_;
};

}  // namespace

Result<Value, ReadError> parse(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input and would accept "{}\0anything".
  // No JSON text holds one: in a string it must be escaped, elsewhere only white space may stand.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return ReadError{"NUL byte at offset " + std::to_string(nul)};
  }
  Value root;
  StrictDom dom(root);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &dom, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return ReadError{log::valid_utf8(e.what())};
  }
  if (!ok) return ReadError{dom.error().empty() ? "invalid JSON" : dom.error()};
  return root;
}

std::optional<std::string> top_level_float_text(std::string_view text, std::string_view key) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  FloatTextOfMember finder(key);
  try {
    (void)Value::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return finder.found();
}

Result<std::uint64_t, ReadError> to_u64(const Value& value) {
  return unsigned_in_range<std::uint64_t>(value, "an unsigned 64-bit integer");
}
Result<std::uint32_t, ReadError> to_u32(const Value& value) {
  return unsigned_in_range<std::uint32_t>(value, "an unsigned 32-bit integer");
}

Result<std::string, ReadError> to_string(const Value& value) {
  if (!value.is_string()) return expected("a string", value);
  return value.get<std::string>();
}

Result<bool, ReadError> to_bool(const Value& value) {
  if (!value.is_boolean()) return expected("a boolean", value);
  return value.get<bool>();
}

Result<ObjectReader, ReadError> ObjectReader::of(const Value& value, std::string what) {
  if (!value.is_object()) {
    ReadError inner = expected("an object", value);
    if (!what.empty()) inner.message = what + ": " + inner.message;
    return inner;
  }
  return ObjectReader(&value, std::move(what));
}

bool ObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

const Value* ObjectReader::find(std::string_view key) const {
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

ReadError ObjectReader::error_at(std::string_view key, const ReadError& inner) const {
  std::string message = what_.empty() ? std::string(key) : what_ + "." + std::string(key);
  return ReadError{message + ": " + inner.message};
}

Result<const Value*, ReadError> ObjectReader::member(std::string_view key) const {
  if (const Value* v = find(key)) return v;
  return error_at(key, ReadError{"missing"});
}

namespace {
template <class T, class Convert>
Result<T, ReadError> read_required(const ObjectReader& reader, std::string_view key, Convert convert) {
  auto member = reader.member(key);
  if (!member) return std::move(member).error();
  auto converted = convert(**member);
  if (!converted) return reader.error_at(key, converted.error());
  return std::move(converted).value();
}
}  // namespace

Result<std::uint64_t, ReadError> ObjectReader::u64(std::string_view key) const {
  return read_required<std::uint64_t>(*this, key, to_u64);
}
Result<std::uint32_t, ReadError> ObjectReader::u32(std::string_view key) const {
  return read_required<std::uint32_t>(*this, key, to_u32);
}
Result<std::string, ReadError> ObjectReader::string(std::string_view key) const {
  return read_required<std::string>(*this, key, to_string);
}
Result<bool, ReadError> ObjectReader::boolean(std::string_view key) const {
  return read_required<bool>(*this, key, to_bool);
}

}  // namespace quillmor::json
