#pragma once
// Every code the launcher itself gives the page. The page maps each to a text; a code from the
// web API or the OAuth server (any text) passes through as it came and is not listed here.

namespace quillmor::error::codes {

inline constexpr const char unexpected[] = "unexpected";
inline constexpr const char network_error[] = "network_error";
inline constexpr const char browser_unavailable[] = "browser_unavailable";
inline constexpr const char update_invalid[] = "update_invalid";
inline constexpr const char update_failed[] = "update_failed";
inline constexpr const char update_unavailable[] = "update_unavailable";
inline constexpr const char update_while_playing[] = "update_while_playing";
inline constexpr const char manifest_signature_invalid[] = "manifest_signature_invalid";
inline constexpr const char launcher_outdated[] = "launcher_outdated";
inline constexpr const char manifest_rollback[] = "manifest_rollback";
inline constexpr const char platform_unsupported[] = "platform_unsupported";
inline constexpr const char manifest_invalid[] = "manifest_invalid";
inline constexpr const char storage_unavailable[] = "storage_unavailable";
inline constexpr const char disk_full[] = "disk_full";
inline constexpr const char install_in_progress[] = "install_in_progress";
inline constexpr const char install_cancelled[] = "install_cancelled";
inline constexpr const char disk_space_low[] = "disk_space_low";
inline constexpr const char download_corrupted[] = "download_corrupted";
inline constexpr const char game_busy[] = "game_busy";
inline constexpr const char game_running[] = "game_running";
inline constexpr const char sign_in_cancelled[] = "sign_in_cancelled";
inline constexpr const char sign_in_timeout[] = "sign_in_timeout";
inline constexpr const char callback_unavailable[] = "callback_unavailable";
inline constexpr const char keychain_unavailable[] = "keychain_unavailable";
inline constexpr const char forbidden_path[] = "forbidden_path";
inline constexpr const char invalid_grant[] = "invalid_grant";
inline constexpr const char access_denied[] = "access_denied";
inline constexpr const char invalid_request[] = "invalid_request";
inline constexpr const char hwid_unavailable[] = "hwid_unavailable";
inline constexpr const char launch_failed[] = "launch_failed";
inline constexpr const char unauthorized[] = "unauthorized";
inline constexpr const char crash_report_missing[] = "crash_report_missing";
inline constexpr const char crash_report_too_large[] = "crash_report_too_large";

}  // namespace quillmor::error::codes
