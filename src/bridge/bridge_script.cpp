#include "bridge/bridge_script.h"

// kPageBridgeScript and kForwarderScript: page_bridge.js and forwarder.js as they are.
#include "bridge/bridge_scripts.inc"

namespace quillmor::bridge {

std::string_view page_bridge_script() { return kPageBridgeScript; }

std::string_view forwarder_script() { return kForwarderScript; }

std::string_view receive_body() {
  return "const receive = window.__QUILLMOR_RECEIVE__;\n"
         "if (typeof receive === \"function\") receive(batch);\n";
}

}  // namespace quillmor::bridge
