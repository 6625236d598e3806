#include "http/token.h"

#include <algorithm>

namespace quillmor::http {

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

bool is_field_value(std::string_view text) { return std::all_of(text.begin(), text.end(), is_field_value_char); }

}  // namespace quillmor::http
