#include "http/failure.h"

namespace quillmor::http {

error::Error to_error(const Failure& failure) {
  return failure.kind == FailureKind::Decode ? error::Error::unexpected() : error::Error::network();
}

}  // namespace quillmor::http
