// The bridge's host side: the user content of each window (the bridge script and the message
// handler), the handler that checks and runs every message, and events sent into pages.
#include <memory>

#include "host.hpp"

namespace mz::gtk {

namespace {

// Answers a bridge message exactly once, also when the handler drops its Reply unanswered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_ && !gRestarting) send(Outcome::failure("the command ended without an answer"));
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Outcome& outcome) {
    if (answered_) return;
    answered_ = true;
    Json answer = outcome.ok ? Json{{"ok", true}, {"value", outcome.value}} : Json{{"ok", false}, {"error", outcome.error}};
    std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

}  // namespace

WebKitUserContentManager* Host::contentManagerFor(AppWindow* w) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (!w->browser) {
    const std::string source = bridgeScript(w->label, w->token, config_.app.serviceOrigin);
    // Content patterns match host names without ports; the exact origin is checked again for every
    // message, so a page of another port never gets an answer.
    const std::string allow = config_.dev ? "http://127.0.0.1/*" : appOrigin() + "/*";
    const gchar* allowList[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // Registered for every window, so that a message forged by an outside page gets a refusal.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Host::onScriptMessage), w);
  return manager;
}

gboolean Host::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  Host* host = w->host;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply answer = [pending](Outcome outcome) { pending->send(outcome); };

  Json message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
  } else if (jsc_value_is_object(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    answer(Outcome::failure("invalid bridge message"));
    return TRUE;
  }
  const std::string cmd = message["cmd"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::object();

  CallContext ctx;
  ctx.label = w->label;
  const char* uri = webkit_web_view_get_uri(w->view);
  const bool tokenOk = message.contains("token") && message["token"].is_string() &&
                       message["token"].get<std::string>() == w->token;
  ctx.ownOrigin = !w->browser && !w->destroyed && tokenOk && uri && host->isOwnOrigin(uri);
  if (!ctx.ownOrigin) {
    // Pages of other origins can call nothing at all, whatever their window's label.
    answer(Outcome::failure("Command " + cmd + " not allowed by ACL"));
    return TRUE;
  }
  try {
    host->registry_.dispatch(cmd, args, ctx, answer);
  } catch (const std::exception& e) {
    answer(Outcome::failure(e.what()));
  }
  return TRUE;
}

void Host::deliver(const Delivery& d) {
  AppWindow* w = find(d.window);
  if (!w || w->browser || w->destroyed) return;
  // Only into the program's own page: a window that wandered elsewhere gets nothing.
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !isOwnOrigin(uri)) return;
  std::string script = "window.__MZ_IPC__&&window.__MZ_IPC__.deliver(" +
                       d.message.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Host::windowEvent(AppWindow* w, const std::string& event, const Json& payload) {
  if (!w || w->destroyed) return;
  for (const auto& d : events_.emitTo(w->label, w->label, event, payload)) deliver(d);
}

}  // namespace mz::gtk
