#pragma once
// Every code the launcher itself gives the page. The page maps each to a text; a code from the
// web API or the OAuth server (any text) passes through as it came and is not listed here.

namespace quillmor::error::codes {

inline constexpr const char kUnexpected[] = "unexpected";
inline constexpr const char kNetworkError[] = "network_error";
inline constexpr const char kBrowserUnavailable[] = "browser_unavailable";
inline constexpr const char kUpdateInvalid[] = "update_invalid";
inline constexpr const char kUpdateFailed[] = "update_failed";
inline constexpr const char kUpdateUnavailable[] = "update_unavailable";
inline constexpr const char kUpdateWhilePlaying[] = "update_while_playing";
inline constexpr const char kManifestSignatureInvalid[] = "manifest_signature_invalid";
inline constexpr const char kLauncherOutdated[] = "launcher_outdated";
inline constexpr const char kManifestRollback[] = "manifest_rollback";
inline constexpr const char kPlatformUnsupported[] = "platform_unsupported";
inline constexpr const char kManifestInvalid[] = "manifest_invalid";
inline constexpr const char kStorageUnavailable[] = "storage_unavailable";
inline constexpr const char kDiskFull[] = "disk_full";
inline constexpr const char kInstallInProgress[] = "install_in_progress";
inline constexpr const char kInstallCancelled[] = "install_cancelled";
inline constexpr const char kDiskSpaceLow[] = "disk_space_low";
inline constexpr const char kDownloadCorrupted[] = "download_corrupted";
inline constexpr const char kGameBusy[] = "game_busy";
inline constexpr const char kGameRunning[] = "game_running";
inline constexpr const char kSignInCancelled[] = "sign_in_cancelled";
inline constexpr const char kSignInTimeout[] = "sign_in_timeout";
inline constexpr const char kCallbackUnavailable[] = "callback_unavailable";
inline constexpr const char kKeychainUnavailable[] = "keychain_unavailable";
inline constexpr const char kForbiddenPath[] = "forbidden_path";
inline constexpr const char kInvalidGrant[] = "invalid_grant";
inline constexpr const char kAccessDenied[] = "access_denied";
inline constexpr const char kInvalidRequest[] = "invalid_request";
inline constexpr const char kHwidUnavailable[] = "hwid_unavailable";
inline constexpr const char kLaunchFailed[] = "launch_failed";
inline constexpr const char kUnauthorized[] = "unauthorized";
inline constexpr const char kCrashReportMissing[] = "crash_report_missing";
inline constexpr const char kCrashReportTooLarge[] = "crash_report_too_large";

}  // namespace quillmor::error::codes
