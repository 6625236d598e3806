#pragma once
// Diagnostics: single lines on standard error that begin "quillmor: ". They are for whoever
// reads the terminal, never for the page. Control characters in a message are escaped, so a
// diagnostic that quotes server text or a file name still takes exactly one line.

#include <string>
#include <string_view>
#include <type_traits>

namespace quillmor::log {

// Writes "quillmor: {message}\n" to standard error in one write.
void line(std::string_view message);

// The message with control characters (and DEL) written as \n, \r, \t or \xNN.
std::string escape_controls(std::string_view message);

// `text` with every byte that is not part of a well-formed UTF-8 sequence written as \xNN, so
// that it can go into a JSON string or a diagnostic.
std::string valid_utf8(std::string_view text);

// `text` in double quotes for a message: a backslash before an inner " or \, and control
// characters written \n, \r, \t or \u{1b} (bytes that are not UTF-8 as \xNN), so that the
// value's exact bytes can be read back from the message.
std::string quote(std::string_view text);

namespace detail {
inline void append(std::string& out, std::string_view piece) { out.append(piece); }
inline void append(std::string& out, char c) { out.push_back(c); }
template <class N>
  requires std::is_integral_v<N> && (!std::is_same_v<N, char>) && (!std::is_same_v<N, bool>)
void append(std::string& out, N number) {
  out.append(std::to_string(number));
}
}  // namespace detail

// Joins texts and numbers into one message: concat("GET ", url, ": ", status).
template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (detail::append(out, pieces), ...);
  return out;
}

}  // namespace quillmor::log
