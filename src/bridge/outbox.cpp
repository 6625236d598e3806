#include "bridge/outbox.h"

namespace quillmor::bridge {

void ProgressChannel::send(const nlohmann::ordered_json& record) const noexcept {
  try {
    // Invalid UTF-8 in a record is replaced rather than dropping the whole record.
    outbox_->channel_record(id_, record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (...) {
    // A record that cannot be delivered is dropped; the command goes on.
  }
}

}  // namespace quillmor::bridge
