#pragma once
// What a crash report must not carry: the user's home folder wherever it appears, and the values
// of the settings that name the user or their home. Both work on bytes, never on decoded text,
// so a tail cut in the middle of a line or of a character is handled like any other bytes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::game::crash {

// The spellings of `home` that logs use (backslashes doubled, "%20" for spaces, the plain path,
// the path with forward slashes), longest first, each at least 2 bytes, none repeated.
std::vector<std::string> home_variants(const std::filesystem::path& home);

// Every occurrence of `variant` replaced by "~", ASCII letters compared without case; matches
// do not overlap.
std::string redact_home(std::string_view bytes, std::string_view variant);

// Lines that set USERNAME, USER, LOGNAME, HOME, USERPROFILE, HOMEPATH, user.name or user.home
// ("KEY=value", spaces allowed around "=") keep everything but the value, which becomes "~".
// Only a key at the start of its line counts.
std::string redact_keys(std::string_view bytes);

// The home variants in turn (longest first), then the keys.
std::string redact(std::string_view bytes, const std::vector<std::string>& home_variants);

}  // namespace quillmor::game::crash
