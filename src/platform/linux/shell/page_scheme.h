#pragma once
// The page's origin on the webview: the custom scheme that serves the embedded page from memory
// with the content security policy as a response header.

#include <webkit2/webkit2.h>

#include <string>

#include "bridge/page_assets.h"

namespace quillmor::platform::linux_os::shell {

class PageScheme {
 public:
  PageScheme(std::span<const bridge::EmbeddedAsset> assets, std::string content_security_policy);

  // Registers the scheme on the context. The object must outlive the context's requests.
  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);

  bridge::PageAssets assets_;
  const std::string content_security_policy_;
};

}  // namespace quillmor::platform::linux_os::shell
