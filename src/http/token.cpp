#include "http/token.h"

#include <algorithm>

namespace quillmor::http {

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

}  // namespace quillmor::http
