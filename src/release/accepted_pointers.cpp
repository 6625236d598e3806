/*
 * Keeps the rollback state in a JSON file that maps each key to the last accepted sequence and
 * SHA-256. parse and serialize convert between that text and an AcceptedMap. load rereads the file
 * on each call, and check and record each begin with a fresh load, so only the file carries
 * anything between calls. record compares against what it just loaded and then rewrites the whole
 * file.
 */
#include "release/accepted_pointers.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/strict.h"
#include "base/log/log.h"
#include "platform/atomic_write.h"
#include "platform/fs.h"

namespace quillmor::release::state {

Result<AcceptedMap, json::ReadError> parse(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::move(document).error();
  auto root = json::ObjectReader::of(*document);
  if (!root) return std::move(root).error();
  auto channels_member = root->member("channels");
  if (!channels_member) return std::move(channels_member).error();
  auto channels = json::ObjectReader::of(**channels_member, "channels");
  if (!channels) return std::move(channels).error();
  AcceptedMap entries;
  // Each entry is read under the label "channels.<key>", so an error names the failing key; one
  // bad entry rejects the whole text.
  for (const auto& [key, value] : channels->value().items()) {
    auto entry = json::ObjectReader::of(value, "channels." + key);
    if (!entry) return std::move(entry).error();
    auto sequence = entry->u64("sequence");
    if (!sequence) return std::move(sequence).error();
    auto sha256 = entry->string("sha256");
    if (!sha256) return std::move(sha256).error();
    entries.emplace(key, Accepted{*sequence, std::move(sha256).value()});
  }
  return entries;
}

std::string serialize(const AcceptedMap& entries) {
  // ordered_json keeps insertion order and the map iterates in key order, so the file lists keys
  // sorted by bytes.
  nlohmann::ordered_json channels = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : entries) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["sequence"] = entry.sequence;
    record["sha256"] = entry.sha256;
    channels[key] = std::move(record);
  }
  nlohmann::ordered_json stored = nlohmann::ordered_json::object();
  stored["channels"] = std::move(channels);
  return stored.dump(2);
}

Result<AcceptedMap, ManifestError> AcceptedPointers::load() const {
  auto text = platform::read_file(file_);
  if (!text) {
    // A missing file is the state before anything was recorded, so it comes back empty without a
    // log line.
    if (text.error() == std::errc::no_such_file_or_directory) return AcceptedMap();
    log::line(log::concat("cannot read ", file_.string(), ": ", text.error().message()));
    return ManifestError(ManifestError::StorageUnavailable);
  }
  auto entries = parse(*text);
  if (!entries) {
    // The protection starts afresh from the next recorded pointer; say so every time, since
    // until then every check passes.
    log::line(log::concat("ignoring corrupted ", file_.string(), ": ", entries.error().message));
    return AcceptedMap();
  }
  return std::move(entries).value();
}

Result<void, ManifestError> AcceptedPointers::check(std::string_view key, std::uint64_t sequence,
                                                    std::string_view sha256) const {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  auto it = entries->find(key);
  // A key with no stored entry accepts any sequence.
  if (it == entries->end()) return {};
  const Accepted& stored = it->second;
  // With stored sequence 7, sequence 6 is refused, 7 passes only with the identical hash, and 8
  // passes with any hash.
  if (sequence < stored.sequence) return ManifestError(ManifestError::Rollback);
  if (sequence == stored.sequence && sha256 != stored.sha256) return ManifestError(ManifestError::Rollback);
  return {};
}

Result<void, ManifestError> AcceptedPointers::record(std::string_view key, std::uint64_t sequence,
                                                     std::string_view sha256) const {
  auto loaded = load();
  if (!loaded) return std::move(loaded).error();
  AcceptedMap entries = std::move(loaded).value();
  auto it = entries.find(key);
  // Only a strictly higher stored sequence refuses. At an equal sequence the hash is overwritten,
  // since record itself does not compare hashes.
  if (it != entries.end() && it->second.sequence > sequence) return ManifestError(ManifestError::Rollback);
  entries.insert_or_assign(std::string(key), Accepted{sequence, std::string(sha256)});
  std::string text;
  // dump throws on strings that are not valid UTF-8; that becomes StorageUnavailable instead of
  // leaving the call as an exception.
  try {
    text = serialize(entries);
  } catch (const nlohmann::json::exception&) {
    return ManifestError(ManifestError::StorageUnavailable);
  }
  // Nothing is cached, so after a failure the next load sees whatever the file then holds.
  if (auto written = platform::write_atomically(file_, text); !written) {
    log::line(log::concat("cannot save ", file_.string(), ": ", written.error().message()));
    return ManifestError(ManifestError::StorageUnavailable);
  }
  return {};
}

}  // namespace quillmor::release::state
