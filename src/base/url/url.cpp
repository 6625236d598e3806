#include "base/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "base/text/ascii.h"
#include "base/text/utf8.h"

// Boost.URL parses by RFC 3986, which refuses much of what browsers accept ("a|b" in a path, a
// stray "%", spaces, "http:host" without slashes) and resolves neither backslashes nor %2e
// segments. So the components are found here, in the order the WHATWG basic URL parser finds
// them for a URL without a base, and Boost.URL does the byte work: percent-encoding by the
// standard's sets and the IP address forms. International domain names go through ICU's UTS #46.

namespace quillmor::url {
namespace {

using text::ascii_lowercase;

namespace urls = boost::urls;
namespace grammar = boost::urls::grammar;

// ---- The percent-encode sets, each as the characters that stay as they are ----

constexpr bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
constexpr bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
constexpr bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
constexpr bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
constexpr bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
constexpr bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}
constexpr bool in_component_set(unsigned char c) {
  return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
}
constexpr bool in_form_set(unsigned char c) {
  return in_component_set(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

// Boost.URL's encoder must not be told to keep "%" (under RFC 3986 a "%" always starts an
// escape), so "%" is left out of every set here and handled by encode() below.
template <bool (*Encoded)(unsigned char)>
struct Keeps {
  constexpr bool operator()(char c) const { return c != '%' && !Encoded(static_cast<unsigned char>(c)); }
};

constexpr grammar::lut_chars kC0ControlKeeps{Keeps<in_c0_control_set>{}};
constexpr grammar::lut_chars kFragmentKeeps{Keeps<in_fragment_set>{}};
constexpr grammar::lut_chars kQueryKeeps{Keeps<in_query_set>{}};
constexpr grammar::lut_chars kSpecialQueryKeeps{Keeps<in_special_query_set>{}};
constexpr grammar::lut_chars kPathKeeps{Keeps<in_path_set>{}};
constexpr grammar::lut_chars kUserinfoKeeps{Keeps<in_userinfo_set>{}};
constexpr grammar::lut_chars kComponentKeeps{Keeps<in_component_set>{}};
// Space is encoded too, as "+", by the form option below.
constexpr grammar::lut_chars kFormKeeps{Keeps<in_form_set>{}};

// Every set but the component and form sets leaves "%" as it is, also one that starts no valid
// escape, so the text between the "%"s is encoded piece by piece.
std::string encode(std::string_view text, const grammar::lut_chars& keeps) {
  std::string out;
  for (;;) {
    std::size_t percent = text.find('%');
    out += urls::encode(text.substr(0, percent), keeps);
    if (percent == std::string_view::npos) return out;
    out += '%';
    text.remove_prefix(percent + 1);
  }
}

// ---- Small text helpers ----

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lowercase(text.substr(0, prefix.size())) == prefix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that leaves a "%" without two hex digits as it is (Boost.URL's decoders
// refuse such text; the standard keeps it).
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// ---- Schemes ----

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool has_tuple_origin(std::string_view scheme) { return is_special_scheme(scheme) && scheme != "file"; }

// ---- Hosts ----

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte < 0x20 || c == '%' || byte == 0x7f;
}

// One dotted part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
// Values above 2^32 are clamped; every caller refuses them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t{1} << 33);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string, ParseError> parse_ipv4(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return ParseError{"IPv4 address with more than four parts"};
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return ParseError{"invalid IPv4 address"};
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return ParseError{"IPv4 address part out of range"};
  }
  const std::size_t count = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return ParseError{"IPv4 address part out of range"};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return urls::ipv4_address(static_cast<std::uint32_t>(address)).to_string();
}

// Boost.URL prints a single zero piece as "::" and IPv4-mapped addresses in dotted form; the
// standard compresses only the first longest run of two or more zero pieces and prints hex.
std::string serialise_ipv6(const urls::ipv6_address& address) {
  auto bytes = address.to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  std::size_t compress = 8, best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string hex;
    for (unsigned v = pieces[i]; hex.empty() || v != 0; v >>= 4) hex.insert(hex.begin(), digits[v & 0xf]);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 with the options the URL Standard fixes: no STD3 rules, hyphens and DNS lengths not
// checked, bidi and joiner rules checked, nontransitional processing.
std::optional<std::string> idna_to_ascii(std::string_view domain) {
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(std::max<std::size_t>(domain.size(), 256), '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                  static_cast<std::int32_t>(out.size()), &info, &status);
  };
  std::int32_t length = convert();
  // Mapping can lengthen a name many times over (one code point may become eighteen).
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = convert();
  }
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t not_checked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~not_checked) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Result<std::string, ParseError> domain_to_ascii(const std::string& domain) {
  bool plain = text::is_ascii(domain);
  if (plain) {
    for (std::string_view label : split(domain, '.')) {
      if (starts_with_ci(label, "xn--")) plain = false;
    }
  }
  if (plain) return ascii_lowercase(domain);
  if (!text::is_utf8(domain)) return ParseError{"invalid host: escapes that are not UTF-8"};
  auto ascii = idna_to_ascii(domain);
  if (!ascii || ascii->empty()) return ParseError{"invalid international domain name"};
  return std::move(*ascii);
}

Result<std::string, ParseError> parse_opaque_host(std::string_view text) {
  for (char c : text) {
    if (is_forbidden_host_code_point(c)) return ParseError{"forbidden character in host"};
  }
  return encode(text, kC0ControlKeeps);
}

Result<std::string, ParseError> parse_host(std::string_view text, bool special) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return ParseError{"invalid IPv6 address"};
    auto address = urls::parse_ipv6_address(text.substr(1, text.size() - 2));
    if (!address) return ParseError{"invalid IPv6 address"};
    return serialise_ipv6(*address);
  }
  if (!special) return parse_opaque_host(text);
  auto ascii = domain_to_ascii(percent_decode(text));
  if (!ascii) return ascii;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return ParseError{"forbidden character in host"};
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Paths ----

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lowercase(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  std::string lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalised_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

}  // namespace

// The parsed record before serialisation.
struct Record {
  std::string scheme;
  bool special = false;
  std::string username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query, fragment;
};

struct Serialiser {
  static Url serialise(const Record& record);
};

namespace {

class Parser {
 public:
  explicit Parser(Record& record) : r_(record) {}

  Result<void, ParseError> run(std::string_view input) {
    std::size_t colon = scheme_length(input);
    if (colon == std::string_view::npos) return ParseError{"missing scheme (not an absolute URL)"};
    r_.scheme = ascii_lowercase(input.substr(0, colon));
    r_.special = is_special_scheme(r_.scheme);
    std::string_view rest = input.substr(colon + 1);
    if (r_.scheme == "file") return file(rest);
    if (r_.special) {
      while (!rest.empty() && is_separator(rest.front(), true)) rest.remove_prefix(1);
      return authority(rest);
    }
    if (rest.starts_with("//")) return authority(rest.substr(2));
    if (rest.starts_with("/")) {
      path(rest.substr(1));
      return {};
    }
    opaque_path(rest);
    return {};
  }

 private:
  // The length of a valid scheme before the first ":", or npos.
  static std::size_t scheme_length(std::string_view input) {
    if (input.empty() || !is_ascii_alpha(input.front())) return std::string_view::npos;
    for (std::size_t i = 1; i < input.size(); ++i) {
      char c = input[i];
      if (c == ':') return i;
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') break;
    }
    return std::string_view::npos;
  }

  Result<void, ParseError> authority(std::string_view rest) {
    std::size_t end = rest.find_first_of(r_.special ? "/\\?#" : "/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return ParseError{"missing host"};
      std::size_t colon = userinfo.find(':');
      r_.username = encode(userinfo.substr(0, colon), kUserinfoKeeps);
      if (colon != std::string_view::npos) r_.password = encode(userinfo.substr(colon + 1), kUserinfoKeeps);
    }

    auto [host_text, port_text] = split_port(authority);
    if (port_text && host_text.empty()) return ParseError{"missing host"};
    if (r_.special && host_text.empty()) return ParseError{"missing host"};
    auto host = parse_host(host_text, r_.special);
    if (!host) return std::move(host).error();
    r_.host = std::move(*host);
    if (port_text) {
      auto port = parse_port(*port_text);
      if (!port) return std::move(port).error();
      r_.port = *port;
    }
    path_start(rest);
    return {};
  }

  // Splits "host:port" at the first ":" outside brackets.
  static std::pair<std::string_view, std::optional<std::string_view>> split_port(std::string_view text) {
    bool in_brackets = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '[') in_brackets = true;
      else if (text[i] == ']') in_brackets = false;
      else if (text[i] == ':' && !in_brackets) return {text.substr(0, i), text.substr(i + 1)};
    }
    return {text, std::nullopt};
  }

  Result<std::optional<std::uint16_t>, ParseError> parse_port(std::string_view text) const {
    if (text.empty()) return std::optional<std::uint16_t>();
    std::uint32_t value = 0;
    for (char c : text) {
      if (!is_ascii_digit(c)) return ParseError{"invalid port"};
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return ParseError{"port out of range"};
    }
    auto port = static_cast<std::uint16_t>(value);
    if (port == default_port(r_.scheme)) return std::optional<std::uint16_t>();
    return std::optional<std::uint16_t>(port);
  }

  Result<void, ParseError> file(std::string_view rest) {
    r_.host = "";
    if (rest.empty() || !is_separator(rest.front(), true)) {
      path(rest);
      return {};
    }
    rest.remove_prefix(1);
    if (rest.empty() || !is_separator(rest.front(), true)) {
      path(rest);
      return {};
    }
    rest.remove_prefix(1);
    std::size_t end = rest.find_first_of("/\\?#");
    std::string_view host_text = rest.substr(0, end);
    // "file://C:/x" names a drive, not a host.
    if (is_windows_drive_letter(host_text)) {
      path(rest);
      return {};
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!host_text.empty()) {
      auto host = parse_host(host_text, true);
      if (!host) return std::move(host).error();
      r_.host = *host == "localhost" ? std::string() : std::move(*host);
    }
    path_start(rest);
    return {};
  }

  void path_start(std::string_view rest) {
    if (!rest.empty() && is_separator(rest.front(), r_.special)) {
      path(rest.substr(1));
    } else if (r_.special) {
      path(rest);
    } else {
      query_and_fragment(rest);
    }
  }

  // The path after its first "/" (already consumed), then the query and the fragment.
  void path(std::string_view rest) {
    std::size_t end = rest.find_first_of("?#");
    std::string_view text = rest.substr(0, end);
    for (;;) {
      std::size_t cut = 0;
      while (cut < text.size() && !is_separator(text[cut], r_.special)) ++cut;
      bool slash_follows = cut < text.size();
      segment(encode(text.substr(0, cut), kPathKeeps), slash_follows);
      if (!slash_follows) break;
      text.remove_prefix(cut + 1);
    }
    query_and_fragment(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  }

  void segment(std::string buffer, bool slash_follows) {
    if (is_double_dot(buffer)) {
      shorten_path();
      if (!slash_follows) r_.path.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (!slash_follows) r_.path.emplace_back();
    } else {
      if (r_.scheme == "file" && r_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
      r_.path.push_back(std::move(buffer));
    }
  }

  void shorten_path() {
    if (r_.scheme == "file" && r_.path.size() == 1 && is_normalised_windows_drive_letter(r_.path[0])) return;
    if (!r_.path.empty()) r_.path.pop_back();
  }

  void opaque_path(std::string_view rest) {
    std::size_t end = rest.find_first_of("?#");
    r_.opaque_path = encode(rest.substr(0, end), kC0ControlKeeps);
    query_and_fragment(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  }

  // `rest` is empty or begins with "?" or "#".
  void query_and_fragment(std::string_view rest) {
    if (rest.starts_with("?")) {
      std::size_t end = rest.find('#');
      r_.query = encode(rest.substr(1, end == std::string_view::npos ? end : end - 1),
                        r_.special ? kSpecialQueryKeeps : kQueryKeeps);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (rest.starts_with("#")) r_.fragment = encode(rest.substr(1), kFragmentKeeps);
  }

  Record& r_;
};

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string clean_input(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

Url Serialiser::serialise(const Record& r) {
  Url url;
  std::string& out = url.href_;
  auto append = [&out](Url::Span& span, std::string_view text) {
    span = Url::Span{out.size(), text.size(), true};
    out += text;
  };
  append(url.scheme_, r.scheme);
  out += ':';
  if (r.host) {
    out += "//";
    if (!r.username.empty() || !r.password.empty()) {
      append(url.username_, r.username);
      if (!r.password.empty()) {
        out += ':';
        append(url.password_, r.password);
      }
      out += '@';
    }
    append(url.host_, *r.host);
    if (r.port) {
      out += ':';
      append(url.port_, std::to_string(*r.port));
      url.port_value_ = r.port;
    }
  }
  if (r.opaque_path) {
    append(url.path_, *r.opaque_path);
  } else {
    // Without "/." a path beginning "//" would read back as a host.
    if (!r.host && r.path.size() > 1 && r.path[0].empty()) out += "/.";
    std::string path;
    for (const std::string& segment : r.path) {
      path += '/';
      path += segment;
    }
    append(url.path_, path);
  }
  if (r.query) {
    out += '?';
    append(url.query_, *r.query);
  }
  if (r.fragment) {
    out += '#';
    append(url.fragment_, *r.fragment);
  }
  return url;
}

Result<Url, ParseError> Url::parse(std::string_view text) {
  if (!text::is_utf8(text)) return ParseError{"not valid UTF-8"};
  std::string input = clean_input(text);
  Record record;
  auto parsed = Parser(record).run(input);
  if (!parsed) return std::move(parsed).error();
  return Serialiser::serialise(record);
}

std::string_view Url::scheme() const { return view(scheme_); }
std::string_view Url::username() const { return view(username_); }
std::string_view Url::password() const { return view(password_); }
std::string_view Url::host() const { return view(host_); }
std::optional<std::uint16_t> Url::port() const { return port_value_; }

std::uint16_t Url::port_or_default() const {
  if (port_value_) return *port_value_;
  return default_port(scheme()).value_or(0);
}

std::string_view Url::path() const { return view(path_); }

std::optional<std::string_view> Url::query() const {
  if (!query_.present) return std::nullopt;
  return view(query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_.present) return std::nullopt;
  return view(fragment_);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

bool Url::has_opaque_origin() const { return !has_tuple_origin(scheme()); }

std::string Url::origin() const {
  if (has_opaque_origin()) return "null";
  std::string out(scheme());
  out += "://";
  out += host();
  if (port_value_) {
    out += ':';
    out += std::to_string(*port_value_);
  }
  return out;
}

void Url::set_query(std::string_view query) {
  std::string encoded = encode(query, is_special() ? kSpecialQueryKeeps : kQueryKeeps);
  std::size_t path_end = path_.begin + path_.size;
  std::string fragment = fragment_.present ? "#" + std::string(view(fragment_)) : std::string();
  href_.resize(path_end);
  href_ += '?';
  query_ = Span{href_.size(), encoded.size(), true};
  href_ += encoded;
  if (fragment_.present) fragment_.begin = href_.size() + 1;
  href_ += fragment;
}

std::optional<Url> Url::with_last_segments(std::string_view segments) const {
  if (!is_special() || scheme() == "file" || query_.present || fragment_.present) return std::nullopt;
  const std::string_view old_path = path();
  // The replaced bytes begin a segment: the byte before them is "/".
  if (segments.empty() || segments.size() >= old_path.size()) return std::nullopt;
  const std::size_t start = old_path.size() - segments.size();
  if (old_path[start - 1] != '/') return std::nullopt;
  auto letter_or_digit = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const unsigned char was = static_cast<unsigned char>(old_path[start + i]);
    const unsigned char now = static_cast<unsigned char>(segments[i]);
    const bool same_shape = (was == '/' && now == '/') || (letter_or_digit(was) && letter_or_digit(now));
    if (!same_shape) return std::nullopt;
  }
  Url changed = *this;
  changed.href_.replace(path_.begin + start, segments.size(), segments);
  return changed;
}

bool same_origin(const Url& a, const Url& b) {
  if (a.has_opaque_origin() || b.has_opaque_origin()) return &a == &b;
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const urls::encoding_opts space_as_plus(true);
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += urls::encode(name, kFormKeeps, space_as_plus);
    out += '=';
    out += urls::encode(value, kFormKeeps, space_as_plus);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  auto decode = [](std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return text::lossy_utf8(percent_decode(spaced));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view sequence : split(query, '&')) {
    if (sequence.empty()) continue;
    std::size_t equals = sequence.find('=');
    std::string_view name = sequence.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

std::string percent_encode_component(std::string_view text) { return urls::encode(text, kComponentKeeps); }

}  // namespace quillmor::url
