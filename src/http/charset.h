#pragma once
// Turning the body of a web-API answer into text the way a browser would: the charset label of
// the Content-Type names an encoding by the web's encoding label table, a byte-order mark wins
// over the label, and bytes that do not decode become U+FFFD, so any body gives some text.

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/error/result.h"

namespace quillmor::http {

// The name of the encoding that `label` stands for in the web's label table ("latin1" gives
// "windows-1252"); ASCII white space around the label is ignored and ASCII letters compare
// without case. None for a label the table does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a media type such as `text/plain; charset="koi8-r"`, parsed as
// browsers parse a MIME type (the first "charset" parameter counts, quoted values are unquoted).
// None when the text is not a media type or has no such parameter.
std::optional<std::string> charset_parameter(std::string_view media_type);

// `bytes` decoded to UTF-8 text. A byte-order mark at the start (EF BB BF, FF FE, FE FF) selects
// UTF-8, UTF-16LE or UTF-16BE and is removed; otherwise the encoding is the one `label` stands
// for, UTF-8 for a label the table does not know. Malformed sequences become U+FFFD. The only
// failure ("unexpected") is a converter that the character-set library cannot provide.
Result<std::string> decode(std::string_view bytes, std::string_view label);

}  // namespace quillmor::http
