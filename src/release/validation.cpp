/*
 * Implements ReleaseManifest::validate as a chain of checks that stops at the first failure. It
 * checks the release id, managed dirs, files, asset index and runtime list, then the runtime for
 * the platform, the platform's file layout against that runtime, and the launch spec. Private
 * helpers define the allowed characters for path components, managed dir names and asset ids.
 * check_runtime runs before check_platform_files, so the runtime root has already passed
 * is_relative_path when it is compared against file paths.
 */
#include "release/validation.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/log/log.h"
#include "base/text/ascii.h"
#include "release/url_policy.h"

namespace quillmor::release::schema {
namespace {

constexpr std::size_t kMaxPathBytes = 512;
constexpr std::size_t kMaxArchivePrefixBytes = 256;
constexpr std::size_t kMaxArgumentBytes = 1024;

// The placeholders the game's command-line builder fills.
constexpr std::array<std::string_view, 8> kPlaceholders{
    "classpath",        "auth_uuid",        "assets_root",       "game_directory",
    "launcher_version", "auth_player_name", "assets_index_name", "natives_directory",
};

// ASCII-only tests, so they do not depend on the locale as std::isdigit and std::isalpha do.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_letter(c); }
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// The stem is uppercased first, so "com1" matches. Only COM1 to COM9 and LPT1 to LPT9 match, so
// "COM10" (five characters) or "COM0" are not reserved.
bool is_reserved_device(std::string_view stem) {
  const std::string upper = text::ascii_uppercase(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// The first character cannot be '.', which rules out ".", ".." and hidden names. The stem up to
// the first dot is tested against device names, so "nul.txt" is refused while "aux-1.txt" (stem
// "aux-1") passes.
bool is_path_component(std::string_view component) {
  if (component.empty() || component.back() == '.') return false;
  char first = component.front();
  if (!(is_alnum(first) || first == '_' || first == '+' || first == '-')) return false;
  for (char c : component.substr(1)) {
    if (!(is_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-')) return false;
  }
  return !is_reserved_device(component.substr(0, component.find('.')));
}

// No '.' or '/' is allowed, so a managed dir name is always one plain component.
bool is_managed_dir_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '-' || c == '_'; });
}

bool is_asset_id(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

ManifestError invalid(std::string message) { return ManifestError::invalid(std::move(message)); }

Result<void, ManifestError> check_managed_dirs(const std::vector<std::string>& dirs) {
  if (dirs.empty()) return invalid("managedDirs is empty");
  for (const std::string& dir : dirs) {
    if (!is_managed_dir_name(dir)) return invalid("managedDirs: " + log::quote(dir));
  }
  return {};
}

// Every file is checked, whatever its platform. The first refused URL's error from the policy is
// returned as it stands.
Result<void, ManifestError> check_files(const std::vector<ManifestFile>& files, const UrlPolicy& policy) {
  for (const ManifestFile& file : files) {
    if (!is_relative_path(file.path)) return invalid("path " + log::quote(file.path));
    if (!is_lower_hex(file.sha256, 64)) return invalid("sha256 of " + file.path);
    if (auto url = policy.check(file.url); !url) return std::move(url).error();
  }
  return {};
}

Result<void, ManifestError> check_assets(const AssetIndexRef& assets, const UrlPolicy& policy) {
  if (!is_asset_id(assets.id)) return invalid("assets.id");
  // A zero size is refused with the same message as a bad hash.
  if (!is_lower_hex(assets.sha1, 40) || assets.size == 0) return invalid("assets.sha1");
  if (auto url = policy.check(assets.url); !url) return std::move(url).error();
  return {};
}

// seen holds views into runtimes, which stay valid because the vector is not changed during the
// loop. Two entries for the same os and arch are refused, while only the platform's own runtime
// later goes through check_runtime.
Result<void, ManifestError> check_runtime_list(const std::vector<Runtime>& runtimes, const UrlPolicy& policy) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const Runtime& runtime : runtimes) {
    if (!seen.emplace(runtime.os, runtime.arch).second) {
      return invalid(log::concat("two runtimes for ", runtime.os, "/", runtime.arch));
    }
    if (auto url = policy.check(runtime.url); !url) return std::move(url).error();
    if (!is_lower_hex(runtime.sha256, 64)) return invalid("sha256 of " + runtime.root);
  }
  return {};
}

// Whether `inner` is `outer` or lies below it, both lowercased, compared by whole components.
bool at_or_below(std::string_view inner, std::string_view outer) {
  // at_or_below("runtime/bin", "runtime") and at_or_below("runtime", "runtime") are true, but
  // at_or_below("runtimes", "runtime") is false, since 's' is not '/'.
  return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// Every runtime reinstall removes the runtime's root folder whole, so the root must hold none
// of the game's data: not the asset store, not the launcher's own folder, not a managed folder.
Result<void, ManifestError> check_runtime_root(const ReleaseManifest& manifest, const Runtime& runtime) {
  // Both directions are tested, so a root of "Assets", "assets/x" or plain "" against ".quillmor"
  // nesting is caught after lowercasing.
  const std::string root = text::ascii_lowercase(runtime.root);
  for (std::string_view kept : {"assets", ".quillmor"}) {
    if (at_or_below(root, kept) || at_or_below(kept, root)) return invalid(runtime.root + " is inside the runtime");
  }
  for (const std::string& name : manifest.managed_dirs) {
    // A managed name has no '/', so this fires only when the root equals it, for example root
    // "Mods" and name "mods".
    if (at_or_below(text::ascii_lowercase(name), root)) return invalid(name + " is inside the runtime");
  }
  return {};
}

// Platform files must stay out of the runtime's folder (the runtime install owns it), the
// runtime must not be placed inside a file, and files must not collide on a file system that
// ignores letter case.
Result<void, ManifestError> check_platform_files(const ReleaseManifest& manifest, const Runtime& runtime,
                                                 const Platform& platform) {
  if (auto root = check_runtime_root(manifest, runtime); !root) return root;
  const std::string root = text::ascii_lowercase(runtime.root);
  std::unordered_set<std::string> seen;
  // Only the platform's files take part, so two files with the same path for different operating
  // systems are allowed.
  for (const ManifestFile& file : manifest.files_for(platform)) {
    // Lowercased so that "Mods/A.jar" and "mods/a.jar" count as a duplicate.
    std::string lower = text::ascii_lowercase(file.path);
    if (at_or_below(lower, root)) return invalid(file.path + " is inside the runtime");
    // For example, a file "jre" with root "jre/bin" is refused.
    if (at_or_below(root, lower)) return invalid(log::concat("runtime root ", runtime.root, " is inside ", file.path));
    if (!seen.insert(std::move(lower)).second) return invalid("duplicate path " + file.path);
  }
  return {};
}

Result<void, ManifestError> check_launch(const ReleaseManifest& manifest) {
  const LaunchSpec& launch = manifest.launch;
  if (launch.main_class.empty() || launch.classpath.empty()) return invalid("launch");
  std::unordered_set<std::string_view> paths;
  // Classpath entries must match a path among all files, regardless of platform, compared exactly
  // with case kept. paths holds views into manifest.files.
  for (const ManifestFile& file : manifest.files) paths.insert(file.path);
  for (const std::string& entry : launch.classpath) {
    if (!paths.contains(entry)) return invalid("classpath entry " + entry + " is not in files");
  }
  // Each JVM and game argument is held to the length limit, then its placeholders are checked.
  for (const auto* arguments : {&launch.jvm_args, &launch.game_args}) {
    for (const LaunchArgument& argument : *arguments) {
      if (argument.value.size() > kMaxArgumentBytes) return invalid("launch argument is too long");
      if (auto substitutions = check_substitutions(argument.value); !substitutions) return substitutions;
    }
  }
  return {};
}

}  // namespace

// Uppercase hex and any other length are refused.
bool is_lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

// The text is split at the first hyphen, so a second hyphen lands in the number and fails
// all_digits. "1234.56.78-9" passes because values are not ranged, while "1234.56.78-09" and
// "1234.56.78-" fail.
bool is_release_id(std::string_view text) {
  std::size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return false;
  std::string_view date = text.substr(0, hyphen);
  std::string_view number = text.substr(hyphen + 1);
  if (number.empty() || !all_digits(number) || number.front() == '0') return false;
  // Exactly "dddd.dd.dd": the dots at fixed places and digits everywhere else.
  if (date.size() != 10 || date[4] != '.' || date[7] != '.') return false;
  return all_digits(date.substr(0, 4)) && all_digits(date.substr(5, 2)) && all_digits(date.substr(8, 2));
}

// A leading, trailing or doubled slash yields an empty component and fails. A backslash is not an
// allowed character, so Windows separators are refused.
bool is_relative_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxPathBytes) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    std::string_view component = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (!is_path_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<void, ManifestError> check_runtime(const Runtime& runtime) {
  if (runtime.format != "tar.gz" && runtime.format != "zip") return invalid("runtime format " + runtime.format);
  if (!is_relative_path(runtime.root)) return invalid("path " + log::quote(runtime.root));
  if (!is_relative_path(runtime.java)) return invalid("path " + log::quote(runtime.java));
  // An empty prefix is allowed and skips both checks.
  if (!runtime.archive_prefix.empty()) {
    if (runtime.archive_prefix.size() > kMaxArchivePrefixBytes) return invalid("archivePrefix is too long");
    if (!is_relative_path(runtime.archive_prefix)) return invalid("path " + log::quote(runtime.archive_prefix));
  }
  if (runtime.files.empty()) return invalid("runtime has no files");
  std::unordered_set<std::string> seen;
  for (const RuntimeFile& file : runtime.files) {
    if (!is_relative_path(file.path)) return invalid("path " + log::quote(file.path));
    if (!is_lower_hex(file.sha256, 64)) return invalid("sha256 of " + file.path);
    // Duplicate detection ignores letter case, matching the case-insensitive file systems the
    // runtime may be unpacked on.
    if (!seen.insert(text::ascii_lowercase(file.path)).second) return invalid("duplicate runtime path " + file.path);
  }
  // The java path must equal a listed path exactly, with case kept.
  bool java_listed = std::any_of(runtime.files.begin(), runtime.files.end(),
                                 [&](const RuntimeFile& file) { return file.path == runtime.java; });
  if (!java_listed) return invalid("runtime java is not in files");
  return {};
}

// Each "${" is paired with the next "}", and the text between must equal a placeholder exactly.
// "-Dx=${game_directory}/y" passes, "${ classpath}" is unknown, "${classpath" is unterminated, and
// "${a${b}" yields the unknown name "a${b". A lone "$" or "}" is ignored.
Result<void, ManifestError> check_substitutions(std::string_view value) {
  std::size_t open = value.find("${");
  while (open != std::string_view::npos) {
    std::size_t close = value.find('}', open + 2);
    if (close == std::string_view::npos) return invalid("unterminated substitution in " + log::quote(value));
    std::string_view name = value.substr(open + 2, close - open - 2);
    if (std::find(kPlaceholders.begin(), kPlaceholders.end(), name) == kPlaceholders.end()) {
      return invalid(log::concat("unknown substitution ${", name, "}"));
    }
    // The search resumes after the closing brace, so a "${" inside an accepted name is never
    // rescanned.
    open = value.find("${", close + 1);
  }
  return {};
}

Result<void, ManifestError> ReleaseManifest::validate(const UrlPolicy& policy, const Platform& platform) const {
  if (!is_release_id(release_id)) return invalid("releaseId");
  if (auto r = check_managed_dirs(managed_dirs); !r) return r;
  if (auto r = check_files(files, policy); !r) return r;
  if (auto r = check_assets(assets, policy); !r) return r;
  if (auto r = check_runtime_list(runtimes, policy); !r) return r;
  const Runtime* runtime = runtime_for(platform);
  // This comes after every platform-independent check, so a manifest that is both malformed and
  // unsupported reports Invalid. It gives PlatformUnsupported rather than Invalid only when no
  // runtime exists for this os and arch.
  if (runtime == nullptr) return ManifestError(ManifestError::PlatformUnsupported);
  if (auto r = check_runtime(*runtime); !r) return r;
  // Relies on check_runtime having accepted the root as a relative path.
  if (auto r = check_platform_files(*this, *runtime, platform); !r) return r;
  return check_launch(*this);
}

}  // namespace quillmor::release::schema
