#include "base/json/event_reader.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace quillmor::json {

bool EventReader::read(std::string_view text) {
  // As the strict reader: the lexer would take a NUL byte for the end of the input.
  if (text.find('\0') != std::string_view::npos) return false;
  try {
    return Value::sax_parse(text.begin(), text.end(), this, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return false;
  }
}

int EventReader::current_place() const {
  if (levels_.empty()) return began_ ? kWrong : root();
  const Level& level = levels_.back();
  if (level.array || level.kind == kIgnored) return kIgnored;
  return place(level.kind, level.key);
}

bool EventReader::string(string_t& v) {
  const int at = current_place();
  if (at == kIgnored) return true;
  return at != kWrong && text(at, v);
}

bool EventReader::number(std::uint64_t v) {
  const int at = current_place();
  if (at == kIgnored) return true;
  return at != kWrong && unsigned_integer(at, v);
}

bool EventReader::start_object(std::size_t) {
  const int at = current_place();
  if (at == kIgnored) return push(kIgnored, false);
  if (at == kWrong) return false;
  const int kind = open(at);
  return kind != kWrong && push(kind, false);
}

bool EventReader::key(string_t& k) {
  Level& level = levels_.back();
  if (level.kind != kIgnored && takes_keys(level.kind)) return record_key(level.kind, k);
  if (std::find(level.keys.begin(), level.keys.end(), k) != level.keys.end()) return false;
  level.keys.push_back(k);
  level.key = std::move(k);
  return true;
}

bool EventReader::end_object() {
  const int kind = levels_.back().kind;
  levels_.pop_back();
  return kind == kIgnored || close(kind);
}

bool EventReader::start_array(std::size_t) { return ignored() && push(kIgnored, true); }

bool EventReader::end_array() {
  levels_.pop_back();
  return true;
}

bool EventReader::push(int kind, bool array) {
  began_ = true;
  levels_.push_back(Level{kind, array, {}, {}});
  return true;
}

}  // namespace quillmor::json
