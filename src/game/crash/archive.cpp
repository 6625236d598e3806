#include "game/crash/archive.h"

#include "base/error/codes.h"
#include "base/error/error.h"
#include "base/log/log.h"
#include "game/crash/redaction.h"
#include "game/crash/tail.h"
#include "game/crash/zip_writer.h"
#include "platform/storage_error.h"

namespace quillmor::game::crash {
namespace {

Error zip_failed(const ZipError& failure) {
  log::line(log::concat("crash report archive: ", failure.message));
  return Error::unexpected();
}

}  // namespace

Result<std::string> archive(const std::vector<CrashFile>& files, const std::optional<std::filesystem::path>& home,
                            std::uint64_t limit) {
  const std::vector<std::string> variants = home ? home_variants(*home) : std::vector<std::string>();
  auto zip = ZipWriter::create();
  if (!zip) return zip_failed(zip.error());
  for (const auto& file : files) {
    auto tail = read_tail(file, kMaxFileSize);
    if (!tail) return platform::storage_error(tail.error());
    auto added = zip->add(file.name, redact(*tail, variants));
    if (!added) return zip_failed(added.error());
  }
  auto bytes = zip->finish();
  if (!bytes) return zip_failed(bytes.error());
  if (bytes->size() > limit) return Error(error::codes::kCrashReportTooLarge);
  return std::move(*bytes);
}

}  // namespace quillmor::game::crash
