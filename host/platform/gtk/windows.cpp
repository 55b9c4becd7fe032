// The program's windows: one GTK window with one web view each, their signals, and the way they
// open, close and go.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "host.hpp"
#include "mz/commands.hpp"

namespace mz::gtk {

namespace {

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
  if (event == WEBKIT_LOAD_STARTED) w->gate.loadStarted();
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document starts with no listeners; the previous page's ids mean nothing there.
    w->host->events().removeWindow(w->label);
    w->host->onCommitted(w);
  }
  // The start-up benchmark reads when the first page of the first window has loaded.
  static bool traced = false;
  if (event == WEBKIT_LOAD_FINISHED && !traced && g_getenv("MZ_TRACE_STARTUP")) {
    traced = true;
    std::fprintf(stderr, "mz-startup load-finished %lld\n", static_cast<long long>(g_get_real_time() / 1000));
    std::fflush(stderr);
  }
}

// A load that fails before it commits leaves the document that was shown, and its token, in place.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->gate.loadFailed();
  return FALSE;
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

// What an app window may show in its main frame or a frame: the program's own pages (and, in
// development, the embedded ones too) and blank frames. Everything else stays out of the window.
bool appWindowMayShow(Host& host, const std::string& uri) {
  const std::string scheme = schemeOf(uri);
  return host.isOwnOrigin(uri) || scheme == "mz" || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  std::string uri;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Frames are the content security policy's business; this is about the window's own page.
    if (w->browser || !webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* raw = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    uri = raw ? raw : "";
  } else {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    uri = raw ? raw : "";
  }
  const std::string scheme = schemeOf(uri);
  const bool web = scheme == "http" || scheme == "https";

  if (w->browser) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // An outside page that asks for another window gets the address in its own window.
      if (web) webkit_web_view_load_uri(view, uri.c_str());
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Outside pages never reach the program's own files or the local disk.
    if (scheme == "mz" || scheme == "file") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // App windows stay on the program's own pages. An outside address asked for in one (a link, a
  // script, a new window, a redirect) opens in the in-app browser instead, once its response shows
  // it is the window's page and not a frame's; a dropped file or any other scheme goes nowhere.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (web || appWindowMayShow(*w->host, uri))) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && appWindowMayShow(*w->host, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (web) openInAppBrowser(*w->host, uri, "", [](Outcome) {});
  return TRUE;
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

  WebKitUserContentManager* manager = contentManagerFor(w);
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", config_.dev ? TRUE : FALSE, "javascript-can-access-clipboard",
               o.browser ? FALSE : TRUE, "enable-write-console-messages-to-stdout", config_.dev ? TRUE : FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // An in-app browser window keeps its cookies, storage and cache apart from the program's, in
  // memory only (an ephemeral view has a website data store of its own): what an outside page
  // stores never reaches the program's pages or the disk.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         manager, "settings", settings, "is-controlled-by-automation",
                                         config_.automation ? TRUE : FALSE, "is-ephemeral", o.browser ? TRUE : FALSE,
                                         nullptr));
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
  g_signal_connect(w->view, "load-failed", G_CALLBACK(onLoadFailed), w);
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

}  // namespace mz::gtk
