#pragma once
// How the self-update component failed, and the page's code for it.

#include <string>
#include <utility>

#include "base/error/error.h"

namespace quillmor::updater {

struct UpdateFailure {
  enum class Kind {
    Invalid,  // the signature does not verify, cannot be read, or names another or no version
    Network,  // a request of the component failed: connection, TLS, time-out, body, a refused download
    Failed,   // everything else: endpoint, description, platform entry, files, install, shell
  };
  Kind kind;
  std::string text;  // for the diagnostic line; may quote server text
};

inline UpdateFailure invalid(std::string text) { return {UpdateFailure::Kind::Invalid, std::move(text)}; }
inline UpdateFailure network(std::string text) { return {UpdateFailure::Kind::Network, std::move(text)}; }
inline UpdateFailure failed(std::string text) { return {UpdateFailure::Kind::Failed, std::move(text)}; }

// Writes "launcher update: {}" with the failure's text (on one line, whatever the server sent)
// and answers "update_invalid", "network_error" or "update_failed".
error::Error updater_error(const UpdateFailure& failure);

}  // namespace quillmor::updater
