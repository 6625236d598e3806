#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

namespace quillmor::platform {

// GIO finds the handler from the desktop entries and mimeapps.list of the XDG folders and starts
// it directly from its Exec line: the URL is one argument, never shell text.
Result<void, std::string> open_with_default_handler(std::string_view url) {
  std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "no handler";
  if (error != nullptr) g_error_free(error);
  return reason;
}

}  // namespace quillmor::platform
