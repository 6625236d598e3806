#include "updater/description.h"

#include "base/json/strict.h"
#include "base/log/log.h"
#include "platform/identity.h"
#include "release/schema.h"
#include "updater/version.h"

namespace quillmor::updater {

std::string platform_key() {
  const auto platform = platform::identity();
  return log::concat(platform.os, "-", platform.arch);
}

Result<std::optional<Update>, std::string> read_description(std::string_view body, std::string_view platform,
                                                            std::string_view own_version) {
  auto fail = [](const json::ReadError& e) { return "update description: " + e.message; };
  auto document = json::parse(body);
  if (!document) return fail(document.error());
  auto top = json::ObjectReader::of(*document, "description");
  if (!top) return fail(top.error());
  auto version = top->string("version");
  if (!version) return fail(version.error());
  if (!compare_versions(*version, own_version)) {
    return "update description: version " + log::quote(*version) + " is not a version";
  }
  if (!is_newer(*version, own_version)) return std::optional<Update>();

  auto platforms = top->member("platforms");
  if (!platforms) return fail(platforms.error());
  auto entries = json::ObjectReader::of(**platforms, "description.platforms");
  if (!entries) return fail(entries.error());
  const json::Value* entry = entries->find(platform);
  if (entry == nullptr) return log::concat("update description: no entry for ", platform);
  auto fields = json::ObjectReader::of(*entry, log::concat("description.platforms.", platform));
  if (!fields) return fail(fields.error());
  auto url = fields->string("url");
  if (!url) return fail(url.error());
  auto signature = fields->string("signature");
  if (!signature) return fail(signature.error());
  return std::optional<Update>(Update{std::move(*version), std::move(*url), std::move(*signature)});
}

}  // namespace quillmor::updater
