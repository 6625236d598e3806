/*
 * Reads a channel pointer and checks it against what the caller asked for. from_json checks only
 * shape and types, and takes the nested manifest reference from read_manifest_ref. parse_pointer
 * reads the versioned document through from_json, then checks environment and channel, sequence
 * and release id, the manifest URL, then hash and size. It returns the first failure as Invalid
 * with a short diagnostic.
 */
#include "release/pointer.h"

#include <utility>

#include "base/log/log.h"
#include "release/validation.h"
#include "release/versioned.h"

namespace quillmor::release::pointer {
namespace {

Result<ManifestRef, json::ReadError> read_manifest_ref(const json::ObjectReader& pointer) {
  auto member = pointer.member("manifest");
  if (!member) return std::move(member).error();
  // Labelled "manifest" so that errors from inside name the member they come from.
  auto reader = json::ObjectReader::of(**member, "manifest");
  if (!reader) return std::move(reader).error();
  auto url = reader->string("url");
  if (!url) return std::move(url).error();
  auto sha256 = reader->string("sha256");
  if (!sha256) return std::move(sha256).error();
  auto size = reader->u64("size");
  if (!size) return std::move(size).error();
  return ManifestRef{std::move(url).value(), std::move(sha256).value(), *size};
}

}  // namespace

Result<ChannelPointer, json::ReadError> ChannelPointer::from_json(const json::Value& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::move(reader).error();
  auto environment = reader->string("environment");
  if (!environment) return std::move(environment).error();
  auto channel = reader->string("channel");
  if (!channel) return std::move(channel).error();
  auto sequence = reader->u64("sequence");
  if (!sequence) return std::move(sequence).error();
  auto release_id = reader->string("releaseId");
  if (!release_id) return std::move(release_id).error();
  auto manifest = read_manifest_ref(*reader);
  if (!manifest) return std::move(manifest).error();
  return ChannelPointer{std::move(environment).value(), std::move(channel).value(), *sequence,
                        std::move(release_id).value(), std::move(manifest).value()};
}

Result<ChannelPointer, ManifestError> parse_pointer(std::string_view bytes, config::Environment environment,
                                                    schema::Channel channel, std::string_view base) {
  auto parsed = parse_versioned<ChannelPointer>(bytes, "pointer");
  if (!parsed) return std::move(parsed).error();
  ChannelPointer pointer = std::move(parsed).value();
  // Names are compared so that a correctly signed pointer for another environment or channel is
  // not accepted here.
  if (pointer.environment != config::name(environment) || pointer.channel != schema::name(channel)) {
    return ManifestError::invalid(log::concat("pointer is for ", pointer.environment, "/", pointer.channel));
  }
  if (pointer.sequence == 0 || !schema::is_release_id(pointer.release_id)) {
    return ManifestError::invalid("pointer sequence or releaseId");
  }
  // An exact byte comparison: a query, a trailing slash or a different letter case makes it fail.
  if (pointer.manifest.url != log::concat(base, "/v1/releases/", pointer.release_id, "/manifest.json")) {
    return ManifestError::invalid("manifest url " + pointer.manifest.url);
  }
  // A SHA-256 is 64 hex digits, and this requires them in lowercase. Size 0 is refused, so an
  // empty manifest can never be named.
  if (!schema::is_lower_hex(pointer.manifest.sha256, 64) || pointer.manifest.size == 0) {
    return ManifestError::invalid("manifest sha256 or size");
  }
  return pointer;
}

}  // namespace quillmor::release::pointer
