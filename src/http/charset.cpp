#include "http/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error/error.h"
#include "base/text/ascii.h"
#include "http/token.h"

namespace quillmor::http {
namespace {

using text::ascii_lowercase;
using text::is_http_whitespace;
using text::trim;
using text::trim_back;

struct Label {
  std::string_view label;
  std::string_view encoding;
};

constexpr Label kLabels[] = {
#include "http/encoding_labels.inc"
};

// How an encoding is decoded: most by one of ICU's converters; the few that ICU lacks (or whose
// table is not in every ICU data build) by the small decoders below.
// IcuLeadTrail: a multi-byte encoding of lead and trail bytes, where the web gives back an ASCII
// trail byte of an unmapped pair as a character of its own.
enum class Decoder { Icu, IcuLeadTrail, Iso8859_16, UserDefined, Replacement };

struct Encoding {
  std::string_view name;
  Decoder decoder;
  // ICU's canonical converter name, chosen for the table closest to the web's: the web's EUC-KR
  // is Windows code page 949, its GBK decodes as GB18030, its Big5 includes HKSCS and its
  // Shift_JIS is Windows-31J.
  const char* converter;
};

constexpr Encoding kEncodings[] = {
    {"utf-8", Decoder::Icu, "UTF-8"},
    {"ibm866", Decoder::Icu, "ibm-866_P100-1995"},
    {"iso-8859-2", Decoder::Icu, "ibm-912_P100-1995"},
    {"iso-8859-3", Decoder::Icu, "ibm-913_P100-2000"},
    {"iso-8859-4", Decoder::Icu, "ibm-914_P100-1995"},
    {"iso-8859-5", Decoder::Icu, "ibm-915_P100-1995"},
    {"iso-8859-6", Decoder::Icu, "ibm-1089_P100-1995"},
    {"iso-8859-7", Decoder::Icu, "ibm-9005_X110-2007"},
    {"iso-8859-8", Decoder::Icu, "ibm-5012_P100-1999"},
    {"iso-8859-8-i", Decoder::Icu, "ibm-5012_P100-1999"},
    {"iso-8859-10", Decoder::Icu, "iso-8859_10-1998"},
    {"iso-8859-13", Decoder::Icu, "ibm-921_P100-1995"},
    {"iso-8859-14", Decoder::Icu, "iso-8859_14-1998"},
    {"iso-8859-15", Decoder::Icu, "ibm-923_P100-1998"},
    {"iso-8859-16", Decoder::Iso8859_16, nullptr},
    {"koi8-r", Decoder::Icu, "ibm-878_P100-1996"},
    {"koi8-u", Decoder::Icu, "ibm-1168_P100-2002"},
    {"macintosh", Decoder::Icu, "macos-0_2-10.2"},
    {"windows-874", Decoder::Icu, "windows-874-2000"},
    {"windows-1250", Decoder::Icu, "ibm-5346_P100-1998"},
    {"windows-1251", Decoder::Icu, "ibm-5347_P100-1998"},
    {"windows-1252", Decoder::Icu, "ibm-5348_P100-1997"},
    {"windows-1253", Decoder::Icu, "ibm-5349_P100-1998"},
    {"windows-1254", Decoder::Icu, "ibm-5350_P100-1998"},
    {"windows-1255", Decoder::Icu, "ibm-9447_P100-2002"},
    {"windows-1256", Decoder::Icu, "ibm-9448_X100-2005"},
    {"windows-1257", Decoder::Icu, "ibm-9449_P100-2002"},
    {"windows-1258", Decoder::Icu, "ibm-5354_P100-1998"},
    {"x-mac-cyrillic", Decoder::Icu, "macos-7_3-10.2"},
    {"gbk", Decoder::IcuLeadTrail, "gb18030"},
    {"gb18030", Decoder::IcuLeadTrail, "gb18030"},
    {"big5", Decoder::IcuLeadTrail, "ibm-1375_P100-2008"},
    {"euc-jp", Decoder::IcuLeadTrail, "euc-jp-2007"},
    {"iso-2022-jp", Decoder::Icu, "ISO_2022,locale=ja,version=0"},
    {"shift_jis", Decoder::IcuLeadTrail, "ibm-943_P15A-2003"},
    {"euc-kr", Decoder::IcuLeadTrail, "windows-949-2000"},
    {"replacement", Decoder::Replacement, nullptr},
    {"utf-16be", Decoder::Icu, "UTF-16BE"},
    {"utf-16le", Decoder::Icu, "UTF-16LE"},
    {"x-user-defined", Decoder::UserDefined, nullptr},
};

constexpr std::string_view kUtf8 = "utf-8";

// ISO-8859-16 from 0xA0 on; below that it is ASCII and the C1 controls.
constexpr std::array<char16_t, 96> kIso8859_16 = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

constexpr char32_t kReplacement = 0xFFFD;

const Encoding& encoding_named(std::string_view name) {
  for (const Encoding& encoding : kEncodings) {
    if (encoding.name == name) return encoding;
  }
  return kEncodings[0];  // every name in the label table is listed above
}

// The byte-order mark's encoding and its length, or none.
std::optional<std::pair<std::string_view, std::size_t>> byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::pair{kUtf8, std::size_t{3}};
  if (bytes.starts_with("\xFF\xFE")) return std::pair{std::string_view("utf-16le"), std::size_t{2}};
  if (bytes.starts_with("\xFE\xFF")) return std::pair{std::string_view("utf-16be"), std::size_t{2}};
  return std::nullopt;
}

void append_code_point(std::string& out, char32_t code_point) {
  char buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, code_point);
  out.append(buffer, length);
}

// Every sequence ICU cannot map becomes one U+FFFD (ICU's own substitution would give U+001A for
// some single-byte tables).
void write_replacement(UConverterToUnicodeArgs* args, std::optional<UChar> restored, UErrorCode* status) {
  const UChar characters[2] = {static_cast<UChar>(kReplacement), restored.value_or(0)};
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, characters, restored ? 2 : 1, 0, status);
}

bool is_substitution(UConverterCallbackReason reason) {
  return reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR;
}

void substitute(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                UErrorCode* status) {
  if (is_substitution(reason)) write_replacement(args, std::nullopt, status);
}

// An unmapped lead and trail pair whose trail is ASCII gives U+FFFD and that character, so that
// a stray lead byte cannot swallow a quote or a bracket that follows it.
void substitute_keeping_ascii_trail(const void*, UConverterToUnicodeArgs* args, const char* code_units, int32_t length,
                                    UConverterCallbackReason reason, UErrorCode* status) {
  if (!is_substitution(reason)) return;
  std::optional<UChar> trail;
  if (reason == UCNV_UNASSIGNED && length == 2 && static_cast<unsigned char>(code_units[1]) < 0x80) {
    trail = static_cast<UChar>(code_units[1]);
  }
  write_replacement(args, trail, status);
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

Result<std::string> decode_with_icu(std::string_view bytes, const char* converter_name, bool restore_ascii_trail) {
  Converter source = open_converter(converter_name);
  Converter target = open_converter("UTF-8");
  if (!source || !target) return Error::unexpected();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(source.get(), restore_ascii_trail ? substitute_keeping_ascii_trail : substitute, nullptr, nullptr,
                      nullptr, &status);
  if (U_FAILURE(status)) return Error::unexpected();

  std::string out;
  std::array<UChar, 1024> pivot;
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* input = bytes.data();
  const char* input_end = bytes.data() + bytes.size();
  std::array<char, 8192> chunk;
  bool reset = true;
  for (;;) {
    char* output = chunk.data();
    status = U_ZERO_ERROR;
    ucnv_convertEx(target.get(), source.get(), &output, chunk.data() + chunk.size(), &input, input_end, pivot.data(),
                   &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    out.append(chunk.data(), static_cast<std::size_t>(output - chunk.data()));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return Error::unexpected();
    return out;
  }
}

std::string decode_iso8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    append_code_point(out, byte < 0xA0 ? char32_t{byte} : char32_t{kIso8859_16[byte - 0xA0]});
  }
  return out;
}

// The bytes 0x80 to 0xFF map onto the private-use block from U+F780.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    append_code_point(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780u + (byte - 0x80u)});
  }
  return out;
}

// Encodings that could be abused to smuggle text past filters decode to a single U+FFFD.
std::string decode_replacement(std::string_view bytes) {
  std::string out;
  if (!bytes.empty()) append_code_point(out, kReplacement);
  return out;
}

// An HTTP quoted string starting at `text[position]` (a double quote): the value with the quotes
// and backslash escapes removed; `position` ends after the closing quote or at the end.
std::string quoted_string_value(std::string_view text, std::size_t& position) {
  std::string value;
  ++position;
  while (position < text.size()) {
    char c = text[position++];
    if (c == '"') break;
    if (c == '\\') {
      if (position == text.size()) {
        value += '\\';
        break;
      }
      c = text[position++];
    }
    value += c;
  }
  return value;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string key = ascii_lowercase(trim(label, text::is_whatwg_whitespace));
  for (const Label& entry : kLabels) {
    if (entry.label == key) return entry.encoding;
  }
  return std::nullopt;
}

std::optional<std::string> charset_parameter(std::string_view media_type) {
  // The MIME parser's white space has no form feed.
  std::string_view text = trim(media_type, is_http_whitespace);
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || !is_token(text.substr(0, slash))) return std::nullopt;
  std::size_t position = slash + 1;
  std::size_t semicolon = std::min(text.find(';', position), text.size());
  std::string_view subtype = trim_back(text.substr(position, semicolon - position), is_http_whitespace);
  if (!is_token(subtype)) return std::nullopt;
  position = semicolon;

  std::optional<std::string> charset;
  while (position < text.size()) {
    ++position;  // the ";"
    while (position < text.size() && is_http_whitespace(text[position])) ++position;
    std::size_t name_end = std::min(text.find_first_of(";=", position), text.size());
    std::string name = ascii_lowercase(text.substr(position, name_end - position));
    position = name_end;
    if (position == text.size()) break;
    if (text[position] == ';') continue;
    ++position;  // the "="
    if (position == text.size()) break;
    std::string value;
    if (text[position] == '"') {
      value = quoted_string_value(text, position);
      position = std::min(text.find(';', position), text.size());
    } else {
      std::size_t value_end = std::min(text.find(';', position), text.size());
      std::string_view raw = trim_back(text.substr(position, value_end - position), is_http_whitespace);
      position = value_end;
      if (raw.empty()) continue;
      value = std::string(raw);
    }
    const bool valid_value = is_field_value(value);
    // Only the first valid "charset" parameter counts; later ones never replace it.
    if (!charset && name == "charset" && is_token(name) && valid_value) charset = std::move(value);
  }
  return charset;
}

Result<std::string> decode(std::string_view bytes, std::string_view label) {
  std::string_view name = encoding_for_label(label).value_or(kUtf8);
  if (auto mark = byte_order_mark(bytes)) {
    name = mark->first;
    bytes.remove_prefix(mark->second);
  }
  const Encoding& encoding = encoding_named(name);
  switch (encoding.decoder) {
    case Decoder::Icu: return decode_with_icu(bytes, encoding.converter, false);
    case Decoder::IcuLeadTrail: return decode_with_icu(bytes, encoding.converter, true);
    case Decoder::Iso8859_16: return decode_iso8859_16(bytes);
    case Decoder::UserDefined: return decode_user_defined(bytes);
    case Decoder::Replacement: return decode_replacement(bytes);
  }
  return Error::unexpected();
}

}  // namespace quillmor::http
