/*
 * Serves the embedded page from memory over the app's custom URI scheme. register_on hooks serve
 * into a WebKit context and marks the scheme secure and CORS-enabled. serve answers each request
 * from the asset store with a status, a MIME type and the content security policy header.
 */
#include "platform/linux/shell/page_scheme.h"

#include <libsoup/soup.h>

#include "base/log/log.h"
#include "bridge/origin.h"

namespace quillmor::platform::linux_os::shell {

PageScheme::PageScheme(std::span<const bridge::EmbeddedAsset> assets, std::string content_security_policy)
    : assets_(assets), content_security_policy_(std::move(content_security_policy)) {}

void PageScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(bridge::kAppScheme);
  // No destroy function is passed, so the context never frees this object.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &PageScheme::on_request, this, nullptr);
  // A secure origin of its own: module scripts, fetch within the origin and local storage work
  // as they do for https.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageScheme*>(self)->serve(request);
}

void PageScheme::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no URI or path, or from another origin, stays NotFound and gets a 404.
  std::variant<bridge::PageAssets::File, bridge::PageAssets::Miss> found = bridge::PageAssets::Miss::NotFound;
  if (uri && path && bridge::is_app_origin(uri)) found = assets_.get(path);

  std::string_view body;
  std::string_view type = "text/plain";
  guint status = 200;
  const char* reason = "OK";
  if (const auto* file = std::get_if<bridge::PageAssets::File>(&found)) {
    // The body and type view the store's data, so nothing is copied.
    body = file->bytes;
    type = file->mime_type;
  } else if (std::get<bridge::PageAssets::Miss>(found) == bridge::PageAssets::Miss::NotFound) {
    status = 404;
    reason = "Not Found";
    body = "Not Found";
  } else {
    status = 500;
    reason = "Internal Server Error";
    body = "Internal Server Error";
  }

  // The bytes belong to the page's store, which lives as long as the shell.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The type is set on the response and also added to the header map that carries the policy.
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  // Every response, 404 and 500 included, carries the policy.
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy_.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace quillmor::platform::linux_os::shell
