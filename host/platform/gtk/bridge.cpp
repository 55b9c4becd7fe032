// The bridge's host side: the user content of each window (the bridge script and the message
// handler), the handler that checks and runs every message, and events sent into pages.
#include <memory>
#include <optional>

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
    // The value is written into the answer text as it is, never copied into a wrapper first.
    const std::string text =
        outcome.ok ? "{\"ok\":true,\"value\":" + outcome.value.dump(-1, ' ', false, Json::error_handler_t::replace) + "}"
                   : Json{{"ok", false}, {"error", outcome.error}}.dump(-1, ' ', false, Json::error_handler_t::replace);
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
  // Outside pages (in-app browser windows) get no bridge at all: no script, no handler.
  if (w->browser) return manager;
  // Content patterns match host names without ports; both scripts check the exact origin again,
  // and the host gives a token only to a committed document of that exact origin.
  const std::string allow = config_.dev ? "http://127.0.0.1/*" : appOrigin() + "/*";
  const gchar* allowList[] = {allow.c_str(), nullptr};
  const std::string page = bridgePageScript(w->label, config_.app.serviceOrigin, appOrigin());
  const std::string channel = bridgeChannelScript(appOrigin());
  WebKitUserScript* pageScript = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  WebKitUserScript* channelScript =
      webkit_user_script_new_for_world(channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowList, nullptr);
  webkit_user_content_manager_add_script(manager, channelScript);
  webkit_user_content_manager_add_script(manager, pageScript);
  webkit_user_script_unref(channelScript);
  webkit_user_script_unref(pageScript);
  // The handler exists only in the bridge's own script world: no page script and no frame of
  // the page can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Host::onScriptMessage), w);
  return manager;
}

namespace {

// A string property of a message object, if it is one.
std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    gchar* text = jsc_value_to_string(v);
    if (text) out = text;
    g_free(text);
  }
  if (v) g_object_unref(v);
  return out;
}

// The strings of an array property (empty when the property is missing), or nullopt when it is
// something else.
std::optional<std::vector<std::string>> stringArrayProperty(JSCValue* object, const char* name) {
  std::vector<std::string> out;
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* array = jsc_value_object_get_property(object, name);
  if (!array) return std::nullopt;
  bool ok = true;
  if (jsc_value_is_array(array)) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    const gint32 n = length ? jsc_value_to_int32(length) : 0;
    if (length) g_object_unref(length);
    for (gint32 i = 0; ok && i < n; ++i) {
      JSCValue* v = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
      if (v && jsc_value_is_string(v)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(v);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        out.emplace_back(data ? data : "", size);
        g_bytes_unref(bytes);
      } else {
        ok = false;
      }
      if (v) g_object_unref(v);
    }
  } else if (!jsc_value_is_undefined(array)) {
    ok = false;
  }
  g_object_unref(array);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

void Host::onCommitted(AppWindow* w) {
  const char* uri = webkit_web_view_get_uri(w->view);
  const std::string token = w->gate.committed(!w->browser && uri && isOwnOrigin(uri));
  if (token.empty()) return;
  const std::string script = bridgeTokenScript(token);
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean Host::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  Host* host = w->host;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply answer = [pending](Outcome outcome) { pending->send(outcome); };

  // {token, call, long}: call is the JSON text {cmd, args} the page's __MZ_IPC__ made, long the
  // long strings of its arguments that travel beside it.
  const auto token = stringProperty(value, "token");
  const auto call = stringProperty(value, "call");
  auto longStrings = stringArrayProperty(value, "long");
  auto decoded = call && longStrings ? decodeBridgeCall(*call, *longStrings) : std::nullopt;
  if (!decoded) {
    answer(Outcome::failure("invalid bridge message"));
    return TRUE;
  }
  const std::string& cmd = decoded->cmd;
  const Json& args = decoded->args;

  CallContext ctx;
  ctx.label = w->label;
  // Only the document that the current token was given to, and only while no other load is
  // under way in its window.
  ctx.ownOrigin = !w->browser && !w->destroyed && token && w->gate.accepts(*token);
  if (!ctx.ownOrigin) {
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
  // Only into the program's own committed document, never while another load is under way.
  if (!w->gate.ownDocument()) return;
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
