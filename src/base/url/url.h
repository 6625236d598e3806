#pragma once
// Absolute URLs parsed and serialised as browsers do (the WHATWG URL Standard), on Boost.URL:
// lower-case scheme and host, the default port dropped, "." and ".." segments resolved (also
// written %2e), the standard's percent-encode sets, origins and form encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/result.h"

namespace quillmor::url {

struct ParseError {
  std::string message;
};

class Url {
 public:
  // Parses `text` as an absolute URL with no base. Text that is not valid UTF-8 is refused.
  static Result<Url, ParseError> parse(std::string_view text);

  const std::string& href() const { return href_; }  // the serialisation
  std::string_view scheme() const;                   // "https", without ":"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;              // serialised: "example.com", "127.0.0.1", "[::1]"
  std::optional<std::uint16_t> port() const;  // none when absent or the scheme's default
  std::uint16_t port_or_default()
      const;                      // the scheme's default (443 https, 80 http) when absent; 0 for schemes without one
  std::string_view path() const;  // percent-encoded, "/" at least for http(s)
  std::optional<std::string_view> query() const;     // without "?"; "" for a bare "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  bool is_special() const;                           // http, https, ws, wss, ftp, file

  // "scheme://host[:port]" for http(s); "null" for an opaque origin.
  std::string origin() const;
  bool has_opaque_origin() const;

  // Replaces the query with `query` (given without "?"), percent-encoding what the parser
  // would encode in a query; the fragment stays. Meant for text from form_encode.
  void set_query(std::string_view query);

  // This URL with its last path segments replaced by `segments` ("ab/cdef"), without parsing
  // again, when that gives what parse would make of the changed text: the URL is special but not
  // file, has no query and no fragment, and the segments replaced and the new ones are the same
  // number of ASCII letters and digits each. Such segments are never percent-encoded and never
  // "." or "..", so nothing else of the URL can change. Otherwise none.
  std::optional<Url> with_last_segments(std::string_view segments) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // Offsets of the components inside href_, filled by parse.
  struct Span {
    std::size_t begin = 0, size = 0;
    bool present = false;
  };
  friend struct Serialiser;

  Url() = default;
  std::string_view view(const Span& span) const { return std::string_view(href_).substr(span.begin, span.size); }

  std::string href_;
  Span scheme_, username_, password_, host_, port_, path_, query_, fragment_;
  std::optional<std::uint16_t> port_value_;
};

// Same scheme, host and port; two opaque origins are the same only for the very same object.
bool same_origin(const Url& a, const Url& b);

// application/x-www-form-urlencoded serialisation of name/value pairs, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// application/x-www-form-urlencoded parsing of a query (without "?"): "+" is a space, escapes
// are decoded, and bytes that are not UTF-8 become U+FFFD. Every pair, repeats included, in order.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

// Percent-encodes every byte but ASCII letters, digits and !'()*-._~ (the standard's component
// percent-encode set; the same bytes encodeURIComponent leaves alone), for building query
// strings by hand.
std::string percent_encode_component(std::string_view text);

}  // namespace quillmor::url
