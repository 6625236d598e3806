#pragma once
// The channel pointer: the small signed document that names a channel's current release and
// what its manifest must be (address, SHA-256, size).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/config/config.h"
#include "base/error/result.h"
#include "base/json/strict.h"
#include "release/manifest_error.h"
#include "release/schema.h"

namespace quillmor::release::pointer {

struct ManifestRef {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct ChannelPointer {
  std::string environment;
  std::string channel;
  std::uint64_t sequence = 0;  // grows with every publication of this environment and channel
  std::string release_id;
  ManifestRef manifest;

  static Result<ChannelPointer, json::ReadError> from_json(const json::Value& value);
};

// Reads the pointer (schema version 1) and checks that it is for this environment and channel
// and names the manifest at "{base}/v1/releases/{releaseId}/manifest.json" exactly. `base` is
// the CDN URL's serialisation without trailing "/".
Result<ChannelPointer, ManifestError> parse_pointer(std::string_view bytes, config::Environment environment,
                                                    schema::Channel channel, std::string_view base);

}  // namespace quillmor::release::pointer
