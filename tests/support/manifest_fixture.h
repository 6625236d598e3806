#pragma once
// A release manifest that passes every check, for tests to break one piece at a time.

#include <string>

#include <nlohmann/json.hpp>

#include "release/schema.h"

namespace quillmor::testing {

// The platform the fixture releases are written for: Apple silicon, the launcher's own target.
inline constexpr release::schema::Platform kFixturePlatform{"macos", "aarch64"};

// 64 times `c`: a well-formed SHA-256 text that matches nothing.
std::string digest64(char c);

// `cdn` is the CDN origin the manifest's own files come from, without a trailing "/".
nlohmann::ordered_json valid_manifest(const std::string& cdn = "https://cdn.example");

}  // namespace quillmor::testing
