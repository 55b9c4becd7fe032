#include "host.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>

#include "mz/assets.hpp"
#include "mz/commands.hpp"

namespace mz::gtk {

namespace {

std::string randomToken() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

bool validLabel(const std::string& label) {
  if (label.empty() || label.size() > 200) return false;
  for (unsigned char c : label) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

std::string schemeOf(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return {};
  std::string s = uri.substr(0, colon);
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Set by restart_app: the pages are about to go, and the command that asked does not answer.
bool gRestarting = false;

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

Host::Host(HostConfig config) : config_(std::move(config)) {
  if (sodium_init() < 0) g_error("libsodium failed to start");
  setUpContext();
  registerFacilities();
}

Host::~Host() {
  windows_.clear();
  closed_.clear();
  if (context_) g_object_unref(context_);
}

std::string Host::appOrigin() const { return config_.dev ? config_.app.devUrl : "mz://app"; }

bool Host::isOwnOrigin(const std::string& uri) const {
  const std::string origin = appOrigin();
  if (uri.size() < origin.size() || uri.compare(0, origin.size(), origin) != 0) return false;
  // "mz://app" must not also accept "mz://application/…".
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

std::optional<std::string> Host::resolveAppUrl(const std::string& urlOrPath) const {
  if (urlOrPath.empty()) return appOrigin() + "/";
  if (urlOrPath[0] == '/') {
    if (urlOrPath.size() > 1 && urlOrPath[1] == '/') return std::nullopt;  // "//host" leaves the origin
    return appOrigin() + urlOrPath;
  }
  if (isOwnOrigin(urlOrPath)) return urlOrPath;
  if (urlOrPath.find(':') == std::string::npos) return appOrigin() + "/" + urlOrPath;  // "index.html"
  return std::nullopt;
}

void Host::setUpContext() {
  gchar* dataDir = g_build_filename(g_get_user_data_dir(), config_.app.identifier.c_str(), nullptr);
  gchar* cacheDir = g_build_filename(g_get_user_cache_dir(), config_.app.identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dataDir,
                                                                  "base-cache-directory", cacheDir, nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  gchar* cookies = g_build_filename(dataDir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(dataDir);
  g_free(cacheDir);

  webkit_web_context_register_uri_scheme(context_, "mz", &Host::onSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "mz");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "mz");

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Host::onAutomationStarted), this);
  }
}

void Host::onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!parsed || g_strcmp0(g_uri_get_host(parsed), "app") != 0) {
    if (parsed) g_uri_unref(parsed);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown address %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  if (path.empty()) path = "/";

  auto asset = lookupAsset(assetTable(), path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the interface files are missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  const std::string& type = asset->contentType;
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Host::registerFacilities() {
  registerDialogFacilities(*this);
  registerSqlFacility(registry_);
  registerProgramCommands(registry_, *this);
  registerWindowFacilities(*this);
  events_.registerFacility(registry_, [this](const Delivery& d) { deliver(d); });
}

// ---- windows --------------------------------------------------------------------------------

namespace {

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->host->requestClose(w);
  return TRUE;  // requestClose destroys the window itself when nobody intercepts
}

void onViewClose(WebKitWebView*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->host->destroyWindow(w);
}

void onSizeAllocate(GtkWidget*, GdkRectangle* rect, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  if (rect->width == w->lastWidth && rect->height == w->lastHeight) return;
  w->lastWidth = rect->width;
  w->lastHeight = rect->height;
  w->host->windowEvent(w, "window:resized", Json{{"width", rect->width}, {"height", rect->height}});
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->host->windowEvent(w, "window:focus", nullptr);
  return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->host->windowEvent(w, "window:blur", nullptr);
  return FALSE;
}

void onTitleChanged(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  const char* title = webkit_web_view_get_title(w->view);
  if (title && *title) gtk_window_set_title(w->window, title);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  // A new document starts with no listeners; the previous page's ids mean nothing there.
  if (event == WEBKIT_LOAD_COMMITTED) w->host->events().removeWindow(w->label);
  // The start-up benchmark reads when the first page of the first window has loaded.
  static bool traced = false;
  if (event == WEBKIT_LOAD_FINISHED && !traced && g_getenv("MZ_TRACE_STARTUP")) {
    traced = true;
    std::fprintf(stderr, "mz-startup load-finished %lld\n", static_cast<long long>(g_get_real_time() / 1000));
    std::fflush(stderr);
  }
}

// A crashed page comes back by itself, at most three times within a minute; the author's text is in the
// local chapter store, not in the page.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->destroyed) return;
  const gint64 now = g_get_monotonic_time();
  if (now - w->lastCrash > 60 * G_USEC_PER_SEC) w->crashes = 0;
  w->lastCrash = now;
  if (++w->crashes > 3) {
    std::fprintf(stderr, "mozhan-writing: the page of window %s keeps crashing; not reloading\n", w->label.c_str());
    return;
  }
  webkit_web_view_reload(view);
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const std::string scheme = schemeOf(uri);
  const bool web = scheme == "http" || scheme == "https";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // An outside page that asks for another window gets the address in its own window; the
    // program's pages open outside links through the in-app browser command instead.
    if (w->browser && web) webkit_web_view_load_uri(view, uri.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (w->browser) {
    // Outside pages never reach the program's own files or the local disk.
    if (scheme == "mz" || scheme == "file") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // A file dropped on the interface would otherwise replace the page with the file.
  if (scheme == "file") {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The asked-for size, made smaller where the screen's work area cannot hold it (a 1440 × 960 window
// on a 1366 × 768 laptop), never below the window's minimum. Decorated windows keep room for the
// frame's title bar.
std::pair<int, int> fitToScreen(const WindowOptions& o) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {o.width, o.height};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  constexpr int kFrameAllowance = 40;
  const int roomHeight = area.height - (o.decorations ? kFrameAllowance : 0);
  const int width = std::max(o.minWidth.value_or(1), std::min(o.width, area.width));
  const int height = std::max(o.minHeight.value_or(1), std::min(o.height, roomHeight));
  return {width, height};
}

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

AppWindow* Host::createWindow(const WindowOptions& o, std::string& error) {
  if (!validLabel(o.label)) {
    error = "window label `" + o.label + "` must be made of a-z, A-Z, 0-9, '-', '/', ':' and '_'";
    return nullptr;
  }
  if (windows_.count(o.label)) {
    error = "a window with label `" + o.label + "` already exists";
    return nullptr;
  }
  auto owned = std::make_unique<AppWindow>();
  AppWindow* w = owned.get();
  w->host = this;
  w->label = o.label;
  w->browser = o.browser;
  w->token = randomToken();

  WebKitUserContentManager* manager = contentManagerFor(w);
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", config_.dev ? TRUE : FALSE, "javascript-can-access-clipboard",
               o.browser ? FALSE : TRUE, "enable-write-console-messages-to-stdout", config_.dev ? TRUE : FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         manager, "settings", settings, "is-controlled-by-automation",
                                         config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, o.title.c_str());
  const auto [width, height] = fitToScreen(o);
  gtk_window_set_default_size(w->window, width, height);
  gtk_window_set_decorated(w->window, o.decorations);
  gtk_window_set_resizable(w->window, o.resizable);
  gtk_window_set_keep_above(w->window, o.alwaysOnTop);
  // The minimum inner size sits on the web view, so the window can never be made smaller than it.
  gtk_widget_set_size_request(GTK_WIDGET(w->view), o.minWidth.value_or(-1), o.minHeight.value_or(-1));
  if (o.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (o.x && o.y) gtk_window_move(w->window, *o.x, *o.y);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->window, "delete-event", G_CALLBACK(onDeleteEvent), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<AppWindow*>(data);
                     win->host->onWindowGone(win);
                   }),
                   w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(onFocusIn), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(onFocusOut), w);
  g_signal_connect(w->view, "size-allocate", G_CALLBACK(onSizeAllocate), w);
  g_signal_connect(w->view, "close", G_CALLBACK(onViewClose), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(onLoadChanged), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), w);
  if (o.browser) g_signal_connect(w->view, "notify::title", G_CALLBACK(onTitleChanged), w);

  windows_.emplace(o.label, std::move(owned));
  webkit_web_view_load_uri(w->view, o.url.c_str());
  if (o.maximized) gtk_window_maximize(w->window);
  if (o.fullscreen) gtk_window_fullscreen(w->window);
  if (o.visible) {
    gtk_widget_show_all(GTK_WIDGET(w->window));
    if (o.focus) gtk_window_present(w->window);
  } else {
    gtk_widget_show(GTK_WIDGET(w->view));
  }
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return w;
}

AppWindow* Host::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

AppWindow* Host::findByView(WebKitWebView* view) {
  for (auto& [label, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

std::vector<std::string> Host::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void Host::requestClose(AppWindow* w) {
  if (!w || w->destroyed) return;
  if (events_.hasListener(w->label, "window:close-requested")) {
    windowEvent(w, "window:close-requested", nullptr);
  } else {
    destroyWindow(w);
  }
}

void Host::destroyWindow(AppWindow* w) {
  if (!w || w->destroyed) return;
  gtk_widget_destroy(GTK_WIDGET(w->window));  // "destroy" runs onWindowGone
}

void Host::onWindowGone(AppWindow* w) {
  if (w->destroyed) return;
  w->destroyed = true;
  const std::string label = w->label;
  events_.removeWindow(label);
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    closed_.push_back(std::move(it->second));
    windows_.erase(it);
  }
  for (const auto& d : events_.emit(label, "window:destroyed", Json{{"label", label}})) deliver(d);
  if (windows_.empty()) gtk_main_quit();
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

// ---- the bridge ------------------------------------------------------------------------------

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

// ---- automation ------------------------------------------------------------------------------

void Host::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "mozhan-writing");
  webkit_application_info_set_version(info, 0, 1, 7);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Host::onAutomationCreateView), self);
}

WebKitWebView* Host::onAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (AppWindow* main = host->find("main")) {
    return main->view;
  }
  if (host->config_.app.windows.empty()) return nullptr;
  const WindowConfig& c = host->config_.app.windows.front();
  WindowOptions o = optionsFrom(c);
  o.url = host->resolveAppUrl(c.url).value_or(host->appOrigin() + "/");
  std::string error;
  AppWindow* w = host->createWindow(o, error);
  return w ? w->view : nullptr;
}

// ---- start and stop ----------------------------------------------------------------------------

WindowOptions Host::optionsFrom(const WindowConfig& c) {
  WindowOptions o;
  o.label = c.label;
  o.url = c.url;
  o.title = c.title;
  o.width = c.width;
  o.height = c.height;
  if (c.minWidth > 0) o.minWidth = c.minWidth;
  if (c.minHeight > 0) o.minHeight = c.minHeight;
  o.decorations = c.decorations;
  o.resizable = c.resizable;
  o.center = c.center;
  o.focus = c.focus;
  o.visible = c.visible;
  o.maximized = c.maximized;
  o.fullscreen = c.fullscreen;
  o.alwaysOnTop = c.alwaysOnTop;
  return o;
}

int Host::run() {
  for (const WindowConfig& c : config_.app.windows) {
    WindowOptions o = optionsFrom(c);
    o.url = resolveAppUrl(c.url).value_or(appOrigin() + "/");
    std::string error;
    if (!createWindow(o, error)) {
      std::fprintf(stderr, "mozhan-writing: %s\n", error.c_str());
      return 1;
    }
  }
  gtk_main();
  if (restartRequested_) {
    std::vector<char*> args;
    for (auto& a : config_.argv) args.push_back(a.data());
    args.push_back(nullptr);
    windows_.clear();
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "mozhan-writing: restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

void Host::restart() {
  restartRequested_ = true;
  gRestarting = true;
  gtk_main_quit();
}

// ---- platform services for the program's own commands ---------------------------------------

std::optional<std::string> Host::launchOpener(const std::string& target) {
  // A path that starts with '-' would read as an option of the opener.
  std::string arg = (!target.empty() && target[0] == '-') ? "./" + target : target;
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), arg.data(), nullptr};
  GError* error = nullptr;
  const gboolean ok = g_spawn_async(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string text = error ? error->message : "failed to start xdg-open";
    if (error) g_error_free(error);
    return text;
  }
  return std::nullopt;
}

bool Host::focusWindow(const std::string& label, std::string& error) {
  AppWindow* w = find(label);
  if (!w) return false;
  if (w->destroyed) {
    error = "the window is closing";
    return true;
  }
  gtk_window_present(w->window);
  return true;
}

void Host::createBrowserWindow(const std::string& label, const std::string& url, const std::string& title,
                               Reply reply) {
  struct Task {
    Host* host;
    WindowOptions options;
    Reply reply;
  };
  auto* task = new Task{this, optionsFrom(inAppBrowserWindow(label, url, title)), std::move(reply)};
  task->options.browser = true;
  // The window is made by the event loop, after the command has returned.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Task> t(static_cast<Task*>(data));
        std::string error;
        if (AppWindow* existing = t->host->find(t->options.label)) {
          gtk_window_present(existing->window);
          t->reply(Outcome::success());
        } else if (t->host->createWindow(t->options, error)) {
          t->reply(Outcome::success());
        } else {
          t->reply(Outcome::failure(error));
        }
        return G_SOURCE_REMOVE;
      },
      task);
}

void Host::toggleInspector(AppWindow* w) {
  if (!w || !config_.dev) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
}

}  // namespace mz::gtk
