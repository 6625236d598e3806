/*
 * Reads a release manifest from JSON into its structs and answers platform questions about it.
 * Each reader takes an ObjectReader, or a value plus a dotted name, so that an error names the
 * exact member. Each returns the first error it meets. ReleaseManifest::from_json reads top-level
 * members in a fixed order, handing objects to nested and arrays to array_of with an element
 * reader. An absent os or arch list matches every platform, and classpath_for keeps only classpath
 * entries that are paths of the files that files_for selects.
 */
#include "release/schema.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace quillmor::release::schema {
namespace {

using json::ObjectReader;
using json::ReadError;
using json::Value;

template <class T>
using Read = Result<T, ReadError>;

// Every reader below stops at the first error; this keeps each of them a plain list of fields.
#define QUILLMOR_READ_INTO(target, expression)                 \
  do {                                                         \
    auto read_result_ = (expression);                          \
    if (!read_result_) return std::move(read_result_).error(); \
    target = std::move(read_result_).value();                  \
  } while (false)

// At the top level what() is empty, so key "files" stays "files"; inside "launch" it becomes
// "launch.jvmArgs".
std::string member_name(const ObjectReader& reader, std::string_view key) {
  return reader.what().empty() ? std::string(key) : reader.what() + "." + std::string(key);
}

// A required array member whose elements are read by `element(value, name)`.
template <class T, class Element>
Read<std::vector<T>> array_of(const ObjectReader& reader, std::string_view key, Element element) {
  auto member = reader.member(key);
  if (!member) return std::move(member).error();
  const Value& array = **member;
  // A present member of another type fails at that key; an absent one was already refused by
  // member().
  if (!array.is_array()) return reader.error_at(key, ReadError{"expected an array"});
  std::vector<T> out;
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    // Elements are named by index, and nesting composes the names, so a runtime file reads as
    // "runtimes[1].files[0]".
    auto item = element(array[i], member_name(reader, key) + "[" + std::to_string(i) + "]");
    if (!item) return std::move(item).error();
    out.push_back(std::move(item).value());
  }
  return out;
}

// A bare value carries no name, so the element's name is put before the conversion error.
Read<std::string> string_element(const Value& value, const std::string& name) {
  auto text = json::to_string(value);
  if (!text) return ReadError{name + ": " + text.error().message};
  return std::move(text).value();
}

Read<std::vector<std::string>> strings(const ObjectReader& reader, std::string_view key) {
  return array_of<std::string>(reader, key, string_element);
}

// An optional list of names: absent and null both mean "no restriction".
Read<PlatformList> platform_list(const ObjectReader& reader, std::string_view key) {
  // find, unlike member, tolerates absence. An empty array, by contrast, is a present list that
  // matches no platform.
  const Value* member = reader.find(key);
  if (member == nullptr || member->is_null()) return PlatformList();
  auto list = strings(reader, key);
  if (!list) return std::move(list).error();
  return PlatformList(std::move(list).value());
}

Read<ObjectReader> member_object(const ObjectReader& reader, std::string_view key) {
  auto member = reader.member(key);
  if (!member) return std::move(member).error();
  // The nested reader takes the full dotted name, so its own errors carry the path.
  return ObjectReader::of(**member, member_name(reader, key));
}

Read<Components> read_components(const ObjectReader& r) {
  Components c;
  // Each field is required and read in this order; the first missing or unreadable one is the
  // error returned.
  QUILLMOR_READ_INTO(c.minecraft, r.string("minecraft"));
  QUILLMOR_READ_INTO(c.fabric_loader, r.string("fabricLoader"));
  QUILLMOR_READ_INTO(c.fabric_api, r.string("fabricApi"));
  QUILLMOR_READ_INTO(c.mod, r.string("mod"));
  QUILLMOR_READ_INTO(c.java, r.string("java"));
  return c;
}

Read<ManifestFile> read_manifest_file(const Value& value, const std::string& name) {
  auto reader = ObjectReader::of(value, name);
  if (!reader) return std::move(reader).error();
  const ObjectReader& r = *reader;
  ManifestFile f;
  QUILLMOR_READ_INTO(f.path, r.string("path"));
  QUILLMOR_READ_INTO(f.url, r.string("url"));
  QUILLMOR_READ_INTO(f.sha256, r.string("sha256"));
  QUILLMOR_READ_INTO(f.size, r.u64("size"));
  // Absent or null os and arch lists let the file apply to every platform.
  QUILLMOR_READ_INTO(f.os, platform_list(r, "os"));
  QUILLMOR_READ_INTO(f.arch, platform_list(r, "arch"));
  return f;
}

Read<AssetIndexRef> read_assets(const ObjectReader& r) {
  AssetIndexRef a;
  QUILLMOR_READ_INTO(a.id, r.string("id"));
  QUILLMOR_READ_INTO(a.url, r.string("url"));
  QUILLMOR_READ_INTO(a.sha1, r.string("sha1"));
  QUILLMOR_READ_INTO(a.size, r.u64("size"));
  return a;
}

Read<RuntimeFile> read_runtime_file(const Value& value, const std::string& name) {
  auto reader = ObjectReader::of(value, name);
  if (!reader) return std::move(reader).error();
  const ObjectReader& r = *reader;
  RuntimeFile f;
  QUILLMOR_READ_INTO(f.path, r.string("path"));
  QUILLMOR_READ_INTO(f.sha256, r.string("sha256"));
  QUILLMOR_READ_INTO(f.size, r.u64("size"));
  // Optional, but unlike the other optional keys a null is not "absent": it must be a boolean.
  if (r.has("executable")) QUILLMOR_READ_INTO(f.executable, r.boolean("executable"));
  return f;
}

Read<Runtime> read_runtime(const Value& value, const std::string& name) {
  auto reader = ObjectReader::of(value, name);
  if (!reader) return std::move(reader).error();
  const ObjectReader& r = *reader;
  Runtime rt;
  QUILLMOR_READ_INTO(rt.os, r.string("os"));
  QUILLMOR_READ_INTO(rt.arch, r.string("arch"));
  QUILLMOR_READ_INTO(rt.url, r.string("url"));
  QUILLMOR_READ_INTO(rt.sha256, r.string("sha256"));
  QUILLMOR_READ_INTO(rt.size, r.u64("size"));
  QUILLMOR_READ_INTO(rt.format, r.string("format"));
  QUILLMOR_READ_INTO(rt.archive_prefix, r.string("archivePrefix"));
  QUILLMOR_READ_INTO(rt.root, r.string("root"));
  QUILLMOR_READ_INTO(rt.java, r.string("java"));
  QUILLMOR_READ_INTO(rt.files, array_of<RuntimeFile>(r, "files", read_runtime_file));
  return rt;
}

Read<LaunchArgument> read_launch_argument(const Value& value, const std::string& name) {
  auto reader = ObjectReader::of(value, name);
  if (!reader) return std::move(reader).error();
  const ObjectReader& r = *reader;
  LaunchArgument a;
  QUILLMOR_READ_INTO(a.value, r.string("value"));
  QUILLMOR_READ_INTO(a.os, platform_list(r, "os"));
  QUILLMOR_READ_INTO(a.arch, platform_list(r, "arch"));
  return a;
}

Read<LaunchSpec> read_launch(const ObjectReader& r) {
  LaunchSpec l;
  QUILLMOR_READ_INTO(l.main_class, r.string("mainClass"));
  QUILLMOR_READ_INTO(l.classpath, strings(r, "classpath"));
  QUILLMOR_READ_INTO(l.jvm_args, array_of<LaunchArgument>(r, "jvmArgs", read_launch_argument));
  QUILLMOR_READ_INTO(l.game_args, array_of<LaunchArgument>(r, "gameArgs", read_launch_argument));
  return l;
}

// A missing or non-object member fails before `read` is called.
template <class T, class Reader>
Read<T> nested(const ObjectReader& r, std::string_view key, Reader read) {
  auto object = member_object(r, key);
  if (!object) return std::move(object).error();
  return read(*object);
}

// An absent list matches any name; a present one, even an empty one, must contain the name byte
// for byte.
bool lists(const PlatformList& list, std::string_view name) {
  return !list || std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace

std::string_view name(Channel channel) {
  switch (channel) {
    case Channel::Stable: return "stable";
    case Channel::Beta: return "beta";
  }
  // Reached only for a Channel value outside the enumeration.
  return "stable";
}

// The match is exact and case-sensitive: "Stable" gives none.
std::optional<Channel> channel_named(std::string_view text) {
  if (text == "stable") return Channel::Stable;
  if (text == "beta") return Channel::Beta;
  return std::nullopt;
}

// Both lists must admit the platform. A file with os ["a"] and no arch list applies to every arch
// of os "a" and to nothing else.
bool applies_to(const PlatformList& os, const PlatformList& arch, const Platform& platform) {
  return lists(os, platform.os) && lists(arch, platform.arch);
}

// Members are read in this fixed order, so the error reported is the first failing member in this
// order, whatever order the document uses.
Result<ReleaseManifest, json::ReadError> ReleaseManifest::from_json(const json::Value& value) {
  auto reader = ObjectReader::of(value);
  if (!reader) return std::move(reader).error();
  const ObjectReader& r = *reader;
  ReleaseManifest m;
  QUILLMOR_READ_INTO(m.release_id, r.string("releaseId"));
  QUILLMOR_READ_INTO(m.components, nested<Components>(r, "components", read_components));
  QUILLMOR_READ_INTO(m.files, array_of<ManifestFile>(r, "files", read_manifest_file));
  QUILLMOR_READ_INTO(m.assets, nested<AssetIndexRef>(r, "assets", read_assets));
  QUILLMOR_READ_INTO(m.runtimes, array_of<Runtime>(r, "runtimes", read_runtime));
  QUILLMOR_READ_INTO(m.launch, nested<LaunchSpec>(r, "launch", read_launch));
  QUILLMOR_READ_INTO(m.managed_dirs, strings(r, "managedDirs"));
  return m;
}

#undef QUILLMOR_READ_INTO

// Returns the first runtime that matches both os and arch exactly; later duplicates are never
// returned, and null means the platform has none.
const Runtime* ReleaseManifest::runtime_for(const Platform& platform) const {
  for (const Runtime& runtime : runtimes) {
    if (runtime.os == platform.os && runtime.arch == platform.arch) return &runtime;
  }
  return nullptr;
}

// Keeps classpath order and drops entries that are not exactly the path of a file for this
// platform; a repeated entry is kept each time. The views point into manifest.launch.classpath, so
// the manifest must outlive the result.
std::vector<std::string_view> classpath_for(const ReleaseManifest& manifest, const Platform& platform) {
  std::unordered_set<std::string_view> platform_paths;
  for (const ManifestFile& file : manifest.files_for(platform)) platform_paths.insert(file.path);
  std::vector<std::string_view> entries;
  for (const std::string& entry : manifest.launch.classpath) {
    if (platform_paths.contains(entry)) entries.push_back(entry);
  }
  return entries;
}

}  // namespace quillmor::release::schema
