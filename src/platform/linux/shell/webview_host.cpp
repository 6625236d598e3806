/*
 * Ties one WebKit web view to a page bridge. create makes the bridge and injects the bridge script
 * into the page's main world and a forwarder into an isolated world. It also registers a message
 * handler with reply, whose text messages go to PageBridge::receive. Outgoing batches come back
 * through deliver, which calls a fixed page function with the batch as its argument. Navigation
 * stays on the app origin, new windows are refused, a committed load tells the bridge about a new
 * page, and a crashed web process is reloaded a bounded number of times.
 */
#include "platform/linux/shell/webview_host.h"

#include <utility>

#include "base/log/log.h"
#include "bridge/bridge_script.h"
#include "bridge/origin.h"

namespace quillmor::platform::linux_os::shell {

namespace {

WebKitUserScript* top_frame_script(std::string_view source, const char* world) {
  const std::string text(source);
  // Only the page's own documents get the bridge.
  const std::string pages = bridge::app_url("*");
  // Injection is limited to URLs matching this pattern: the app origin followed by any path.
  const gchar* const allowed[] = {pages.c_str(), nullptr};
  // A null world injects into the page's main world, and a name injects into that isolated world.
  return world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowed, nullptr)
               : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
}

std::string value_as_json(JSCValue* value) {
  // Undefined and a failed conversion both come out as the JSON text null.
  if (!value || jsc_value_is_undefined(value)) return "null";
  gchar* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  return text;
}

}  // namespace

std::shared_ptr<WebViewHost> WebViewHost::create(WebKitWebContext* context, bridge::PageBridge::Options options,
                                                 bridge::PageBridge::Schedule schedule) {
  // The constructor is private, so every host is owned by a shared pointer, which weak_from_this
  // in call relies on.
  auto host = std::shared_ptr<WebViewHost>(new WebViewHost());
  host->bridge_ = bridge::PageBridge::create(
      std::move(options), std::move(schedule),
      [weak = std::weak_ptr<WebViewHost>(host)](std::string batch, std::function<void()> delivered) {
        if (auto self = weak.lock()) self->deliver(std::move(batch), std::move(delivered));
      });

  host->content_ = webkit_user_content_manager_new();
  const std::string handler_signal = "script-message-with-reply-received::" + std::string(bridge::kBridgeHandler);
  // Signals get the raw host pointer. The destructor disconnects them by that data before
  // releasing the objects.
  g_signal_connect(host->content_, handler_signal.c_str(), G_CALLBACK(&WebViewHost::on_message), host.get());
  const std::string world(bridge::kBridgeWorld);
  // Registered in the bridge world, the same world the forwarder below is injected into.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      host->content_, std::string(bridge::kBridgeHandler).c_str(), world.c_str());
  for (auto* script : {top_frame_script(bridge::page_bridge_script(), nullptr),
                       top_frame_script(bridge::forwarder_script(), world.c_str())}) {
    webkit_user_content_manager_add_script(host->content_, script);
    // The content manager keeps its own reference to each script.
    webkit_user_script_unref(script);
  }

  host->view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", host->content_, nullptr));
  // Sinking the floating reference makes view_ owned by the host, apart from the window it is
  // later added to.
  g_object_ref_sink(host->view_);
  WebKitSettings* settings = webkit_web_view_get_settings(host->view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef QUILLMOR_WINDOW_DRIVER
  // Test builds show the page's console on standard output, for whoever reads a failed run.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  g_signal_connect(host->view_, "decide-policy", G_CALLBACK(&WebViewHost::on_decide_policy), host.get());
  g_signal_connect(host->view_, "create", G_CALLBACK(&WebViewHost::on_create), host.get());
  g_signal_connect(host->view_, "load-changed", G_CALLBACK(&WebViewHost::on_load_changed), host.get());
  g_signal_connect(host->view_, "web-process-terminated", G_CALLBACK(&WebViewHost::on_process_terminated), host.get());
  return host;
}

WebViewHost::~WebViewHost() {
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

void WebViewHost::load(const std::string& url) {
  url_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

gboolean WebViewHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  // The message handler lives in the bridge's own world of the top frame, which page scripts and
  // other frames cannot reach; the document itself must still be of the page's origin.
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !bridge::is_app_origin(uri)) {
    log::line(log::concat("refused a bridge message from ", uri ? uri : "an unknown document"));
  } else if (!jsc_value_is_string(value)) {
    log::line("malformed bridge message: not a text");
  } else {
    gchar* text = jsc_value_to_string(value);
    // A null conversion is passed on as the empty string.
    self->bridge_->receive(text ? text : "");
    g_free(text);
  }
  // The reply does not take the value over.
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // Every message gets a null reply, refused or not, and TRUE marks it handled.
  return TRUE;
}

gboolean WebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Navigation to any other origin is logged and ignored, so the view stays on its page.
      if (uri && bridge::is_app_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log::line(log::concat("refused navigation to ", uri ? uri : "an unknown address"));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    // Response decisions and any other type are left to WebKit's default handling.
    default: return FALSE;
  }
}

// Returning null refuses any new view the page asks for.
GtkWidget* WebViewHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void WebViewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Only a committed load counts, so the bridge hears of a new page when the new document takes
  // over, not when loading starts.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViewHost*>(data)->bridge_->new_page();
}

gboolean WebViewHost::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  log::line(log::concat("the page's web process ended (reason ", static_cast<int>(reason), ")"));
  // A page that keeps crashing is left alone rather than reloaded in a loop.
  constexpr int max_crash_reloads = 3;
  // The count runs over the host's whole life, so after three reloads a fourth crash leaves the
  // view as it is. Termination through the API, or a view that never loaded, is not reloaded.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !self->url_.empty() &&
      self->crash_reloads_ < max_crash_reloads) {
    ++self->crash_reloads_;
    self->load(self->url_);
  }
  // FALSE lets other handlers of the signal run too.
  return FALSE;
}

namespace {

// Allocated by call and handed to WebKit as user data. finish_call takes it back and frees it.
struct PendingCall {
  std::weak_ptr<WebViewHost> host;
  WebViewHost::ScriptDone done;
};

void finish_call(GObject* source, GAsyncResult* result, gpointer data) {
  // Owning the pending call here frees it on every path out.
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  WebViewHost::ScriptResult outcome;
  if (value) {
    outcome = {true, value_as_json(value)};
    g_object_unref(value);
  } else {
    // The message is copied into the result before the error is cleared.
    outcome = {false, error ? error->message : "the script failed"};
    g_clear_error(&error);
  }
  if (pending->done) pending->done(std::move(outcome));
}

}  // namespace

void WebViewHost::call(const std::string& body, const std::vector<std::pair<std::string, std::string>>& args,
                       ScriptDone done) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : args) {
    // GVariant strings must be valid UTF-8.
    gchar* valid = g_utf8_make_valid(value.data(), static_cast<gssize>(value.size()));
    g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_take_string(valid));
  }
  // The floating dictionary is consumed by the call. The null world name runs the body in the main
  // world, and no source URI or cancellable is given.
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                 &finish_call, new PendingCall{weak_from_this(), std::move(done)});
}

void WebViewHost::deliver(std::string batch, std::function<void()> delivered) {
  // The batch travels as an argument of a fixed function, never as script text.
  call(std::string(bridge::receive_body()), {{"batch", std::move(batch)}},
       [delivered = std::move(delivered)](ScriptResult result) {
         if (!result.ok) log::line(log::concat("cannot deliver to the page: ", result.text));
         // delivered runs whether the call succeeded or failed.
         delivered();
       });
}

}  // namespace quillmor::platform::linux_os::shell
