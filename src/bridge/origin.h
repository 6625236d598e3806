#pragma once
// The page's own origin: the custom scheme under which the shell serves the embedded page. Only
// documents of this origin may be shown, and only they may call commands.

#include <string>
#include <string_view>

namespace quillmor::bridge {

inline constexpr std::string_view kAppScheme = "quillmor";
inline constexpr std::string_view kAppHost = "localhost";

// The URL of an embedded page file given relative to the origin ("index.html").
std::string app_url(std::string_view page);

// True for an absolute URL of exactly the page's origin: the scheme, the host, no port and no
// user information.
bool is_app_origin(std::string_view uri);

}  // namespace quillmor::bridge
