#pragma once
// One window's webview: the page of the embedded origin, the injected bridge, the navigation
// rules, and the delivery of the bridge's batches to the page.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/page_bridge.h"

namespace quillmor::platform::linux_os::shell {

class WebViewHost : public std::enable_shared_from_this<WebViewHost> {
 public:
  // The outcome of script run in the page: its value as JSON text, or the failure's message.
  struct ScriptResult {
    bool ok = false;
    std::string text;
  };
  using ScriptDone = std::function<void(ScriptResult)>;

  static std::shared_ptr<WebViewHost> create(WebKitWebContext* context, bridge::PageBridge::Options options,
                                             bridge::PageBridge::Schedule schedule);
  ~WebViewHost();

  WebKitWebView* view() const { return view_; }
  const std::shared_ptr<bridge::PageBridge>& bridge() const { return bridge_; }
  // Loads `url`; should the web process behind it crash, the view loads it again (a few times at
  // most), so the one window never stays blank.
  void load(const std::string& url);

  // Runs a function body in the page's main world with string arguments, awaiting the promise it
  // may return. Main thread.
  void call(const std::string& body, const std::vector<std::pair<std::string, std::string>>& args, ScriptDone done);

 private:
  WebViewHost() = default;
  void deliver(std::string batch, std::function<void()> delivered);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer);

  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<bridge::PageBridge> bridge_;
  std::string url_;  // the page this view shows
  int crash_reloads_ = 0;
};

}  // namespace quillmor::platform::linux_os::shell
