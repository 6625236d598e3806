#include "updater/update_failure.h"

#include "base/error/codes.h"
#include "base/log/log.h"

namespace quillmor::updater {

error::Error updater_error(const UpdateFailure& failure) {
  log::line(log::concat("launcher update: ", log::valid_utf8(failure.text)));
  switch (failure.kind) {
    case UpdateFailure::Kind::Invalid: return error::Error(error::codes::kUpdateInvalid);
    case UpdateFailure::Kind::Network: return error::Error(error::codes::kNetworkError);
    case UpdateFailure::Kind::Failed: break;
  }
  return error::Error(error::codes::kUpdateFailed);
}

}  // namespace quillmor::updater
