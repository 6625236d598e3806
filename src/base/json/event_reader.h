#pragma once
// The frame of readers that take what they need of a document straight from the parser's
// events, without building the document: thousands of small objects cost several times the
// reading itself as a document. It accepts only what the strict reader and the typed readers
// accept: a key repeated in one object fails the reading, also inside members that are ignored,
// and numbers reach the reader only as unsigned integers ("-0" being 0). What each value is
// for is the reader's to say, from the place it stands in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/strict.h"

namespace quillmor::json {

class EventReader : public nlohmann::json_sax<Value> {
 public:
  // Where a value stands, as the reader names it; two names are the frame's own.
  static constexpr int kIgnored = -1;  // any value is right there, and is dropped
  static constexpr int kWrong = -2;    // no value is right there: the reading fails

  // Reads one whole document into the reader: false for anything the strict reader refuses
  // and whatever the reader's hooks refused.
  bool read(std::string_view text);

  bool null() final { return ignored(); }
  bool boolean(bool) final { return ignored(); }
  bool number_integer(number_integer_t v) final { return v == 0 ? number(0) : ignored(); }
  bool number_unsigned(number_unsigned_t v) final { return number(v); }
  bool number_float(number_float_t, const string_t&) final { return ignored(); }
  bool string(string_t& v) final;
  bool binary(binary_t&) final { return false; }
  bool start_object(std::size_t) final;
  bool key(string_t& k) final;
  bool end_object() final;
  bool start_array(std::size_t) final;
  bool end_array() final;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) final { return false; }

 protected:
  EventReader() = default;

  // The place of the next value: `object` is the kind the reader gave the innermost object,
  // `key` the member's key. Never asked inside an ignored member.
  virtual int place(int object, const std::string& key) const = 0;
  // The place of the document itself.
  virtual int root() const = 0;
  // A text or an unsigned integer at a place of the reader's: whether it is right there.
  virtual bool text(int place, std::string& value) = 0;
  virtual bool unsigned_integer(int place, std::uint64_t value) = 0;
  // An object begins at a place of the reader's: the kind it gives it, or kWrong.
  virtual int open(int place) = 0;
  // The object of that kind ends: whether it had all it must have.
  virtual bool close(int kind) = 0;
  // For objects whose keys are the names of records rather than members: the key is handed
  // over, and whether it may stand there is the reader's to say. Otherwise none.
  virtual bool takes_keys(int kind) const = 0;
  virtual bool record_key(int kind, std::string& key) = 0;

 private:
  struct Level {
    int kind;
    bool array;
    std::vector<std::string> keys;  // of this object, to find a repeated one
    std::string key;                // the member whose value comes next
  };

  int current_place() const;
  bool ignored() const { return current_place() == kIgnored; }
  bool number(std::uint64_t v);
  bool push(int kind, bool array);

  std::vector<Level> levels_;
  bool began_ = false;  // the document's one top-level value has begun
};

}  // namespace quillmor::json
