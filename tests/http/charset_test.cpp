/*
 * Tests the HTTP charset helpers. encoding_for_label maps a label to an encoding of the web's
 * table, and charset_parameter takes the charset out of a media type. decode turns body bytes into
 * UTF-8 text, choosing the encoding by byte-order mark, then label, then UTF-8. Each test runs a
 * table and names the failing input.
 */
#include "http/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmor::http {
namespace {

using namespace std::string_literals;

struct LabelCase {
  std::string_view label;
  std::optional<std::string_view> encoding;
};

TEST(Charset, LabelsNameTheEncodingsOfTheWebsTable) {
  // Labels match whole and case-insensitively once space, tab, line feed, form feed and carriage
  // return are trimmed from both ends. Many labels share one encoding: latin1, us-ascii and ascii
  // all name windows-1252, while iso-2022-kr and hz-gb-2312 name the replacement encoding.
  const LabelCase cases[] = {
      {"utf-8", "utf-8"},
      {"UTF8", "utf-8"},
      {" \t\n\f\rutf-8\r\n", "utf-8"},
      {"unicode-1-1-utf-8", "utf-8"},
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"ascii", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"iso-8859-11", "windows-874"},
      {"cp1251", "windows-1251"},
      {"x-cp1251", "windows-1251"},
      {"koi", "koi8-r"},
      {"koi8-ru", "koi8-u"},
      {"866", "ibm866"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      {"logical", "iso-8859-8-i"},
      {"visual", "iso-8859-8"},
      {"gb2312", "gbk"},
      {"GB18030", "gb18030"},
      {"big5-hkscs", "big5"},
      {"ms932", "shift_jis"},
      {"windows-31j", "shift_jis"},
      {"ks_c_5601-1987", "euc-kr"},
      {"windows-949", "euc-kr"},
      {"csiso2022jp", "iso-2022-jp"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "utf-16le"},
      {"ucs-2", "utf-16le"},
      {"unicodefffe", "utf-16be"},
      {"x-user-defined", "x-user-defined"},
      // Labels the table does not know.
      {"", std::nullopt},
      {"utf-7", std::nullopt},
      {"utf-32", std::nullopt},
      {"latin-1", std::nullopt},
      {"utf 8", std::nullopt},
      {"\vutf-8", std::nullopt},  // vertical tab is not ASCII white space here
      {"utf-8\xC2\xA0", std::nullopt},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << '"' << c.label << '"';
  }
  // The s suffix keeps the trailing NUL in the view, so the label is 11 bytes and must not match.
  EXPECT_EQ(encoding_for_label("iso-8859-1\0"s), std::nullopt);
}

struct MediaTypeCase {
  std::string_view media_type;
  std::optional<std::string_view> charset;
};

TEST(Charset, CharsetParameterOfAMediaType) {
  // Type and subtype must be non-empty tokens with nothing around the slash. Parameter names
  // ignore case; values keep theirs. The first charset with a value wins, so a bare charset= is
  // skipped but a quoted "" is taken. Quoted values lose quotes and backslash escapes, run to the
  // end if unclosed, keep a final lone backslash and ignore anything after the closing quote up to
  // the next semicolon. Unquoted values are trimmed but may hold inner spaces; a space before = or
  // a DEL byte spoils the match.
  const MediaTypeCase cases[] = {
      {"text/plain; charset=windows-1251", "windows-1251"},
      {"text/plain;charset=windows-1251", "windows-1251"},
      {"application/json; CHARSET=UTF-8", "UTF-8"},
      {"text/html; charset=\"koi8-r\"", "koi8-r"},
      {"text/html; charset=\"a\\\"b\\\\c\"", "a\"b\\c"},
      {"text/html; charset=\"open", "open"},
      {"text/html; charset=\"x\\", "x\\"},
      {"text/html; charset=\"x\" junk; charset=y", "x"},
      {"  text/plain ;  charset=latin1  ", "latin1"},
      {"text/plain; format=flowed; charset=latin1", "latin1"},
      {"text/plain; novalue; charset=latin1", "latin1"},
      {"text/plain; charset=latin1; charset=utf-8", "latin1"},
      {"text/plain; charset=; charset=latin1", "latin1"},
      {"text/plain; charset=\"\"; charset=latin1", ""},
      {"text/plain; charset=lat in1", "lat in1"},
      {"TEXT/PLAIN; Charset=Latin1", "Latin1"},
      // Not a media type, or no charset.
      {"", std::nullopt},
      {"text/plain", std::nullopt},
      {"text/plain;", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=", std::nullopt},
      {"text/plain; charset =latin1", std::nullopt},
      {"text/plain; charset=latin1\x7F", std::nullopt},
      {"charset=latin1", std::nullopt},
      {"text; charset=latin1", std::nullopt},
      {"/plain; charset=latin1", std::nullopt},
      {"text/; charset=latin1", std::nullopt},
      {"text /plain; charset=latin1", std::nullopt},
      {"text/pl(ain); charset=latin1", std::nullopt},
  };
  for (const MediaTypeCase& c : cases) {
    EXPECT_EQ(charset_parameter(c.media_type), c.charset) << '"' << c.media_type << '"';
  }
}

struct DecodeCase {
  std::string_view label;
  std::string bytes;
  std::string text;
};

// Returns the text, or an empty string after a recorded failure, so a failed decode shows in the
// comparison without reading a missing value.
std::string decoded(std::string_view bytes, std::string_view label) {
  auto text = decode(bytes, label);
  EXPECT_TRUE(text.ok()) << label;
  return text.ok() ? *text : std::string();
}

void expect_decodes(const DecodeCase& c) {
  EXPECT_EQ(decoded(c.bytes, c.label), c.text)
      << "label \"" << c.label << "\", bytes " << ::testing::PrintToString(c.bytes);
}

// One sample per encoding of the table, each reached by the encoding's own name.
TEST(Charset, DecodesEveryEncoding) {
  // UTF-16 rows use the s suffix so their NUL bytes stay. windows-1252 keeps 0x81 as U+0081, and
  // iso-8859-16 keeps 0x9F as U+009F. x-user-defined maps 0x80 to 0xFF onto U+F780 to U+F7FF. The
  // replacement encoding turns a non-empty body into one U+FFFD and an empty one into nothing.
  const DecodeCase cases[] = {
      {"utf-8", "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "Grüß 😀"},
      {"ibm866", "\x8F\xE0\xA8", "При"},
      {"iso-8859-2", "\xA1\xB1", "Ąą"},
      {"iso-8859-3", "\xA1", "Ħ"},
      {"iso-8859-4", "\xA1", "Ą"},
      {"iso-8859-5", "\xBF\xE0", "Пр"},
      {"iso-8859-6", "\xC7", "ا"},
      {"iso-8859-7", "\xC1", "Α"},
      {"iso-8859-8", "\xE0", "א"},
      {"iso-8859-8-i", "\xE0", "א"},
      {"iso-8859-10", "\xA1", "Ą"},
      {"iso-8859-13", "\xA1", "”"},
      {"iso-8859-14", "\xA1", "Ḃ"},
      {"iso-8859-15", "\xA4", "€"},
      {"iso-8859-16", "a\x9F\xA4\xAA\xBA\xDE\xFE\xFF", "a\u009F€ȘșȚțÿ"},
      {"koi8-r", "\xF0\xD2\xC9", "При"},
      {"koi8-u", "\xA4", "є"},
      {"macintosh", "\x80", "Ä"},
      {"windows-874", "\xA1", "ก"},
      {"windows-1250", "\x8A", "Š"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"windows-1252", "\x80\x81\xE9", "€\u0081é"},
      {"windows-1253", "\xC1", "Α"},
      {"windows-1254", "\xD0", "Ğ"},
      {"windows-1255", "\xE0", "א"},
      {"windows-1256", "\xC7", "ا"},
      {"windows-1257", "\xC0", "Ą"},
      {"windows-1258", "\xC3", "Ă"},
      {"x-mac-cyrillic", "\x80", "А"},
      {"gbk", "\xC4\xE3\xBA\xC3", "你好"},
      {"gb18030", "\x81\x30\x81\x30\x95\x32\x82\x36", "\u0080𠀀"},
      {"big5", "\xA4\x40\x87\x40", "一䏰"},
      {"euc-jp", "\xA4\xA2", "あ"},
      {"iso-2022-jp", "\x1B$B$\"\x1B(Bz", "あz"},
      {"shift_jis", "\x82\xA0", "あ"},
      {"euc-kr", "\xB0\xA1\x81\x41", "가갂"},
      {"replacement", "anything", "\uFFFD"},
      {"replacement", "", ""},
      {"utf-16be", "\x00\x41\x04\x1F"s, "AП"},
      {"utf-16le", "\x41\x00\x1F\x04"s, "AП"},
      {"x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(Charset, LabelsSelectTheirEncoding) {
  // Labels reach their encoding through the same trimming and case folding as encoding_for_label.
  // latin1 decodes as windows-1252, so 0x80, 0x93 and 0x94 become €, “ and ”. An unknown or empty
  // label decodes as UTF-8: utf-7 text stays as its ASCII bytes, and a stray 0xE9 becomes U+FFFD.
  const DecodeCase cases[] = {
      {"latin1", "caf\xE9 \x80", "café €"},
      {"ISO-8859-1", "\x93quoted\x94", "“quoted”"},
      {"cp1251", "\xC6", "Ж"},
      {"  KOI8-R ", "\xF6", "Ж"},
      {"sjis", "\x82\xA0", "あ"},
      {"iso-2022-kr", "\x1B$)C", "\uFFFD"},
      {"utf-16", "\x41\x00"s, "A"},
      // Unknown labels decode as UTF-8.
      {"utf-7", "+AGEAYgBj-", "+AGEAYgBj-"},
      {"", "\xC3\xA9", "é"},
      {"no-such-charset", "\xC3\xA9\xE9", "é\uFFFD"},
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(Charset, ByteOrderMarkWinsOverTheLabelAndIsRemoved) {
  // EF BB BF selects UTF-8, FF FE selects UTF-16LE and FE FF selects UTF-16BE, whatever the label
  // says, and the mark is dropped. A second mark decodes as U+FEFF. Part of a mark, or a mark
  // after the first byte, is decoded by the label.
  const DecodeCase cases[] = {
      {"utf-8", "\xEF\xBB\xBFhi", "hi"},
      {"windows-1251", "\xEF\xBB\xBF\xD0\x96", "Ж"},
      {"utf-16be", "\xEF\xBB\xBFhi", "hi"},
      {"utf-8", "\xFF\xFEh\x00i\x00"s, "hi"},
      {"windows-1252", "\xFF\xFE\x16\x04"s, "Ж"},
      {"utf-16be", "\xFF\xFEh\x00"s, "h"},
      {"latin1", "\xFE\xFF\x00h\x00i"s, "hi"},
      {"utf-16le", "\xFE\xFF\x04\x16"s, "Ж"},
      {"iso-2022-kr", "\xEF\xBB\xBFok", "ok"},
      {"x-user-defined", "\xFF\xFE\x80\x00"s, "\u0080"},
      {"unknown", "\xFE\xFF\x04\x16"s, "Ж"},
      // Only the first mark is taken off; a second one is text.
      {"utf-8", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\uFEFFx"},
      {"utf-8", "\xFF\xFE\xFF\xFE"s, "\uFEFF"},
      {"utf-8", "\xFE\xFF\xFE\xFF"s, "\uFEFF"},
      // A mark alone is an empty body.
      {"utf-8", "\xEF\xBB\xBF", ""},
      {"utf-8", "\xFF\xFE", ""},
      {"windows-1251", "\xFE\xFF", ""},
      // An incomplete mark is not a mark.
      {"utf-8", "\xEF\xBB", "\uFFFD"},
      {"windows-1252", "\xEF\xBB", "ï»"},
      {"windows-1252", "\xFF", "ÿ"},
      // A mark only counts at the very start.
      {"windows-1252", "a\xFF\xFE", "aÿþ"},
      {"utf-8", "a\xEF\xBB\xBF", "a\uFEFF"},
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(Charset, MalformedSequencesBecomeReplacementCharacters) {
  // In UTF-8 a cut-off prefix such as E2 82 gives one U+FFFD, while surrogates, overlong forms and
  // values past U+10FFFF give one per byte; NUL passes through. In UTF-16 an odd last byte or a
  // lone surrogate is one U+FFFD, and the next unit survives. In the multibyte encodings an ASCII
  // byte after a lead is not swallowed but decoded after the U+FFFD, and a sequence cut off at the
  // end, as gb18030's 81 30 81, is one U+FFFD.
  const DecodeCase cases[] = {
      {"utf-8", "a\xC3(b", "a\uFFFD(b"},
      {"utf-8", "\xE2\x82", "\uFFFD"},
      {"utf-8", "\xE2\x82\xF0\x9F\x98\x80", "\uFFFD😀"},
      {"utf-8", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"utf-8", "\xC0\xAF", "\uFFFD\uFFFD"},                      // an overlong form
      {"utf-8", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"utf-8", "\xFF\xFD", "\uFFFD\uFFFD"},
      {"utf-8", "\x80x", "\uFFFDx"},
      {"utf-8", "nul\0ok"s, "nul\0ok"s},
      {"utf-16le",
       "A\x00"
       "B"s,
       "A\uFFFD"},
      {"utf-16le", "\x00\xD8\x41\x00"s, "\uFFFDA"},
      {"utf-16le", "\x00\xDC"s, "\uFFFD"},
      {"utf-16le", "\x3D\xD8\x00\xDE"s, "😀"},
      {"utf-16be", "\xD8\x00"s, "\uFFFD"},
      {"utf-16be", "\xDC\x00\x00\x41"s, "\uFFFDA"},
      {"shift_jis", "\x82", "\uFFFD"},
      {"shift_jis", "\x82\x41", "\uFFFDA"},
      {"shift_jis", "\x82\"", "\uFFFD\""},
      {"euc-kr", "\xC9\x41", "\uFFFDA"},
      {"big5", "\xA4\"", "\uFFFD\""},
      {"euc-jp", "\xA4<", "\uFFFD<"},
      {"gbk", "\x81", "\uFFFD"},
      {"gb18030", "\x81\x30\x81", "\uFFFD"},
      {"euc-kr", "\xB0", "\uFFFD"},
      {"euc-jp", "\xA4", "\uFFFD"},
      {"big5", "\x80", "\uFFFD"},
      {"big5", "\xA4", "\uFFFD"},
      // Bytes a single-byte table leaves out are U+FFFD too, never a control character.
      {"iso-8859-3", "\xA5", "\uFFFD"},
      {"iso-8859-8", "a\xA1z", "a\uFFFDz"},
      {"windows-1253", "\xD2", "\uFFFD"},
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(Charset, DecodesBodiesLargerThanOneConversionBuffer) {
  std::string bytes;
  std::string text;
  // 40,000 pairs make 80,000 bytes, which decode to 160,000 bytes of UTF-8; with the final byte
  // the text is 160,002 bytes.
  for (int i = 0; i < 40'000; ++i) {
    bytes += "\xC6\xE8";  // "Жи" in windows-1251
    text += "Жи";
  }
  bytes += "\x98";  // a byte Windows passes through as U+0098
  text += "\u0098";
  EXPECT_EQ(decoded(bytes, "windows-1251"), text);

  std::string utf16;
  std::string expected;
  // 30,000 surrogate pairs make 120,000 bytes. Each pair must decode whole to one four-byte emoji,
  // wherever it falls in the input.
  for (int i = 0; i < 30'000; ++i) {
    utf16 += "\x3D\xD8\x00\xDE"s;  // U+1F600 as a surrogate pair
    expected += "😀";
  }
  // The FF FE mark overrides the utf-8 label and selects UTF-16LE.
  EXPECT_EQ(decoded("\xFF\xFE"s + utf16, "utf-8"), expected);
}

TEST(Charset, EmptyBodyIsEmptyText) {
  // An empty body gives empty text for UTF-8, UTF-16, a single-byte table, a stateful encoding,
  // x-user-defined and an unknown label alike.
  for (std::string_view label : {"utf-8", "utf-16le", "windows-1252", "iso-2022-jp", "x-user-defined", "unknown"}) {
    EXPECT_EQ(decoded("", label), "") << label;
  }
}

}  // namespace
}  // namespace quillmor::http
