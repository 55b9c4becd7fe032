// The app, event, window and webview facilities of the bridge. Whether a window may call one is
// the registry's business (the permission set); these only act.
#include <cmath>

#include "host.hpp"
#include "mz/commands.hpp"

namespace mz::gtk {

namespace {

// Resolves the target window: the call's "label" argument when given, else the calling window's
// own label. An unknown label throws, and the bridge turns that into the call's error.
AppWindow& windowOf(Host& host, const ArgReader& a, const CallContext& ctx) {
  std::string label = a.optString("label").value_or(ctx.label);
  AppWindow* w = host.find(label);
  if (!w) throw std::runtime_error("window `" + label + "` not found");
  return *w;
}

// The window an action is for: "main" may act on any window, a panel window on itself only.
AppWindow& controlledWindow(Host& host, const ArgReader& a, const CallContext& ctx) {
  const std::string label = a.optString("label").value_or(ctx.label);
  if (!mayControlWindow(ctx.label, label)) throw std::runtime_error("Command " + a.command() + " not allowed by ACL");
  return windowOf(host, a, ctx);
}

// A window that has no GdkWindow yet reads as state 0, so every state query reports false and a
// maximize toggle maximizes.
GdkWindowState stateOf(const AppWindow& w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
  return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
}

// Every size and position that these facilities report is multiplied by this factor, turning GTK's
// logical pixels into device pixels.
int scaleOf(const AppWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

// GDK gives monitor geometry in logical pixels; it is multiplied by the monitor's own scale. A
// 1920 × 1080 area at scale 2 is reported as 3840 × 2160. A null monitor becomes JSON null, and a
// monitor with no model name gets a null name.
Json monitorJson(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(m, &geo);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
              {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
              {"scaleFactor", scale}};
}

// Dark wins if either the prefer-dark setting is on or the theme name ends in "-dark" or ":dark",
// as in "Adwaita-dark". Without default settings the answer is light. The theme string is owned by
// the caller, hence the g_free.
bool prefersDark() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  bool result = dark || (theme && g_str_has_suffix(theme, "-dark")) || (theme && g_str_has_suffix(theme, ":dark"));
  g_free(theme);
  return result;
}

// The match is exact and case-sensitive: "NorthEast" maps to an edge, but "northeast" or
// "North-East" gives nullopt, which start_resize_dragging turns into an InvalidArgs error.
std::optional<GdkWindowEdge> edgeOf(const std::string& v) {
  static const std::pair<const char*, GdkWindowEdge> edges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
  for (const auto& [name, edge] : edges) {
    if (v == name) return edge;
  }
  return std::nullopt;
}

// Fills x and y with the pointer's position in screen (root) coordinates. When there is no
// display, seat or pointer, it returns false and leaves x and y as they were.
bool pointerRoot(GtkWindow* window, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

// Flips according to the window's current state. GTK may apply the change later, so an
// is_maximized query right afterwards can still show the old state.
void toggleMaximize(AppWindow& w) {
  if (stateOf(w) & GDK_WINDOW_STATE_MAXIMIZED)
    gtk_window_unmaximize(w.window);
  else
    gtk_window_maximize(w.window);
}

// An absent value yields the fallback unchecked. A present value must be finite and within
// 1..100000, then it is rounded to the nearest integer: 799.6 becomes 800, while 0.4 and NaN are
// rejected. Values between 100000 and 100000.5 are also rejected, before rounding.
int dimension(const ArgReader& a, std::string_view name, int fallback) {
  auto v = a.optNumber(name);
  if (!v) return fallback;
  if (!std::isfinite(*v) || *v < 1 || *v > 100000)
    throw InvalidArgs(a.command(), name, "expected a size between 1 and 100000");
  return static_cast<int>(std::lround(*v));
}

// A window request, from plugin:window|create (fields at the top) or
// plugin:webview|create_webview_window (fields inside `options`).
Outcome createFromRequest(Host& host, const ArgReader& a) {
  // Defaults when a field is absent: url "/", title the product name, size 800 × 600, decorated,
  // resizable, focused and visible. The remaining flags default to false.
  WindowOptions o;
  o.label = a.string("label");
  const std::string url = a.optString("url").value_or("/");
  // A url that does not resolve to one of the program's pages rejects the whole request as invalid
  // arguments, before anything is created.
  auto resolved = host.resolveAppUrl(url);
  if (!resolved) throw InvalidArgs(a.command(), "url", "the address must be a page of the program");
  o.url = *resolved;
  o.title = a.optString("title").value_or(host.config().app.productName);
  o.width = dimension(a, "width", 800);
  o.height = dimension(a, "height", 600);
  // Minimums are set only when present, so the fallback of 1 here is never used. When they are
  // absent, createWindow leaves the web view with no size request.
  if (a.optNumber("minWidth")) o.minWidth = dimension(a, "minWidth", 1);
  if (a.optNumber("minHeight")) o.minHeight = dimension(a, "minHeight", 1);
  // x and y are rounded with no range check. createWindow moves the window only when both are
  // given.
  if (auto x = a.optNumber("x")) o.x = static_cast<int>(std::lround(*x));
  if (auto y = a.optNumber("y")) o.y = static_cast<int>(std::lround(*y));
  o.decorations = a.optBoolean("decorations").value_or(true);
  o.resizable = a.optBoolean("resizable").value_or(true);
  o.center = a.optBoolean("center").value_or(false);
  o.focus = a.optBoolean("focus").value_or(true);
  o.visible = a.optBoolean("visible").value_or(true);
  o.maximized = a.optBoolean("maximized").value_or(false);
  o.fullscreen = a.optBoolean("fullscreen").value_or(false);
  o.alwaysOnTop = a.optBoolean("alwaysOnTop").value_or(false);
  std::string error;
  // createWindow reports label problems (bad characters, length over 200, a duplicate) through
  // `error`, and they become a failure outcome rather than a thrown exception.
  if (!host.createWindow(o, error)) return Outcome::failure(error);
  return Outcome::success();
}

// Wraps a synchronous body under its bridge name in the registry. Whether a caller may use the
// name is decided there, not here.
void add(Host& host, const std::string& name, SyncBody body) {
  host.registry().addFacility(name, syncHandler(name, std::move(body)));
}

}  // namespace

// Handlers keep the raw Host pointer, since they outlive this call inside the registry, so the
// host must outlive the registry's handlers. stateQuery captures `host` by reference only because
// it runs during this call.
void registerWindowFacilities(Host& host) {
  Host* h = &host;

  // ---- app
  add(host, "plugin:app|version",
      [h](const ArgReader&, const CallContext&) { return Outcome::success(h->config().app.version); });
  add(host, "plugin:app|name",
      [h](const ArgReader&, const CallContext&) { return Outcome::success(h->config().app.productName); });
  add(host, "plugin:app|identifier",
      [h](const ArgReader&, const CallContext&) { return Outcome::success(h->config().app.identifier); });
  // There is no bundle type on this platform, so the answer is null.
  add(host, "plugin:app|bundle_type", [](const ArgReader&, const CallContext&) { return Outcome::success(nullptr); });
  add(host, "plugin:app|supports_multiple_windows",
      [](const ArgReader&, const CallContext&) { return Outcome::success(true); });
  // Application-level events (mobile back button and the like) never fire on the desktop.
  add(host, "plugin:app|register_listener",
      [](const ArgReader&, const CallContext&) { return Outcome::success(nullptr); });
  add(host, "plugin:app|remove_listener", [](const ArgReader&, const CallContext&) { return Outcome::success(nullptr); });

  // ---- window: queries
  add(host, "plugin:window|get_all_windows",
      [h](const ArgReader&, const CallContext&) { return Outcome::success(h->labels()); });
  // Query handlers go through windowOf and not controlledWindow, so any caller may read the state
  // of any window label.
  add(host, "plugin:window|scale_factor", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(scaleOf(windowOf(*h, a, ctx)));
  });
  add(host, "plugin:window|inner_size", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    const int s = scaleOf(w);
    // The inner size is the web view's allocation, which fills the window's content area; it is 0
    // × 0 before the view is allocated.
    return Outcome::success(Json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(w.view)) * s},
                                 {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w.view)) * s}});
  });
  add(host, "plugin:window|outer_size", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    const int s = scaleOf(w);
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
    // Frame extents include the window manager's decorations. Without a GdkWindow the result stays
    // 0 × 0.
    GdkRectangle frame{0, 0, 0, 0};
    if (g) gdk_window_get_frame_extents(g, &frame);
    return Outcome::success(Json{{"width", frame.width * s}, {"height", frame.height * s}});
  });
  add(host, "plugin:window|inner_position", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    const int s = scaleOf(w);
    int x = 0, y = 0;
    // Origin of the web view's GdkWindow in screen coordinates, scaled; it stays (0, 0) when the
    // view is not realized.
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.view))) gdk_window_get_origin(g, &x, &y);
    return Outcome::success(Json{{"x", x * s}, {"y", y * s}});
  });
  add(host, "plugin:window|outer_position", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    const int s = scaleOf(w);
    GdkRectangle frame{0, 0, 0, 0};
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_frame_extents(g, &frame);
    return Outcome::success(Json{{"x", frame.x * s}, {"y", frame.y * s}});
  });
  auto stateQuery = [h, &host](const char* name, GdkWindowState flag) {
    add(host, name, [h, flag](const ArgReader& a, const CallContext& ctx) {
      return Outcome::success((stateOf(windowOf(*h, a, ctx)) & flag) != 0);
    });
  };
  stateQuery("plugin:window|is_fullscreen", GDK_WINDOW_STATE_FULLSCREEN);
  stateQuery("plugin:window|is_minimized", GDK_WINDOW_STATE_ICONIFIED);
  stateQuery("plugin:window|is_maximized", GDK_WINDOW_STATE_MAXIMIZED);
  add(host, "plugin:window|is_focused", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_window_is_active(windowOf(*h, a, ctx).window)));
  });
  add(host, "plugin:window|is_decorated", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_window_get_decorated(windowOf(*h, a, ctx).window)));
  });
  add(host, "plugin:window|is_resizable", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_window_get_resizable(windowOf(*h, a, ctx).window)));
  });
  // Maximizable is reported as the resizable flag, the same test internal_toggle_maximize uses
  // before toggling.
  add(host, "plugin:window|is_maximizable", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_window_get_resizable(windowOf(*h, a, ctx).window)));
  });
  add(host, "plugin:window|is_minimizable", [h](const ArgReader& a, const CallContext& ctx) {
    // Called only so that an unknown label still fails; every existing window answers true.
    windowOf(*h, a, ctx);
    return Outcome::success(true);
  });
  add(host, "plugin:window|is_closable", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_window_get_deletable(windowOf(*h, a, ctx).window)));
  });
  add(host, "plugin:window|is_visible", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(windowOf(*h, a, ctx).window))));
  });
  add(host, "plugin:window|is_enabled", [h](const ArgReader& a, const CallContext& ctx) {
    return Outcome::success(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(windowOf(*h, a, ctx).window))));
  });
  stateQuery("plugin:window|is_always_on_top", GDK_WINDOW_STATE_ABOVE);
  add(host, "plugin:window|title", [h](const ArgReader& a, const CallContext& ctx) {
    const char* t = gtk_window_get_title(windowOf(*h, a, ctx).window);
    return Outcome::success(t ? t : "");
  });
  add(host, "plugin:window|theme", [h](const ArgReader& a, const CallContext& ctx) {
    // The theme is desktop-wide, so the window lookup serves only to reject unknown labels.
    windowOf(*h, a, ctx);
    return Outcome::success(prefersDark() ? "dark" : "light");
  });
  add(host, "plugin:window|current_monitor", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.window));
    return Outcome::success(monitorJson(g && d ? gdk_display_get_monitor_at_window(d, g) : nullptr));
  });
  add(host, "plugin:window|primary_monitor", [](const ArgReader&, const CallContext&) {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    // When the display names no primary monitor, the first one stands in; with no monitors at all
    // the answer is null.
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return Outcome::success(monitorJson(m));
  });
  add(host, "plugin:window|available_monitors", [](const ArgReader&, const CallContext&) {
    Json out = Json::array();
    if (GdkDisplay* d = gdk_display_get_default()) {
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitorJson(gdk_display_get_monitor(d, i)));
    }
    return Outcome::success(out);
  });
  add(host, "plugin:window|monitor_from_point", [](const ArgReader& a, const CallContext&) {
    // Missing coordinates count as 0, and fractions are truncated toward zero by the cast, not
    // rounded.
    const auto x = a.optNumber("x").value_or(0), y = a.optNumber("y").value_or(0);
    GdkDisplay* d = gdk_display_get_default();
    return Outcome::success(
        monitorJson(d ? gdk_display_get_monitor_at_point(d, static_cast<int>(x), static_cast<int>(y)) : nullptr));
  });
  add(host, "plugin:window|cursor_position", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    int x = 0, y = 0;
    // A failed pointer lookup is ignored, so the answer is then (0, 0).
    pointerRoot(w.window, x, y);
    return Outcome::success(Json{{"x", x * scaleOf(w)}, {"y", y * scaleOf(w)}});
  });
  // Mobile-only notions: there is no activity or scene on the desktop.
  add(host, "plugin:window|activity_name", [](const ArgReader&, const CallContext&) { return Outcome::success(nullptr); });
  add(host, "plugin:window|scene_identifier",
      [](const ArgReader&, const CallContext&) { return Outcome::success(nullptr); });

  // ---- window: actions
  add(host, "plugin:window|create", [h](const ArgReader& a, const CallContext&) {
    // Accepts both request shapes: an "options" object is read in place of the top-level fields;
    // anything else, including a non-object "options", falls back to the top level.
    const Json* options = a.optAny("options");
    if (options && options->is_object()) return createFromRequest(*h, a.object("options"));
    return createFromRequest(*h, a);
  });
  add(host, "plugin:window|close", [h](const ArgReader& a, const CallContext& ctx) {
    // requestClose either hands the close to a "window:close-requested" listener in the page or
    // destroys the window at once.
    h->requestClose(&controlledWindow(*h, a, ctx));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|destroy", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow* w = &controlledWindow(*h, a, ctx);
    // Destroying the caller's own window must not pull the page away while its reply is on the way.
    g_idle_add(
        +[](gpointer data) -> gboolean {
          // The label is looked up again when the idle callback runs. If the window is already
          // gone, find returns null and destroyWindow does nothing.
          auto* pair = static_cast<std::pair<Host*, std::string>*>(data);
          pair->first->destroyWindow(pair->first->find(pair->second));
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<Host*, std::string>(h, w->label));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|minimize", [h](const ArgReader& a, const CallContext& ctx) {
    gtk_window_iconify(controlledWindow(*h, a, ctx).window);
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|toggle_maximize", [h](const ArgReader& a, const CallContext& ctx) {
    toggleMaximize(controlledWindow(*h, a, ctx));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|internal_toggle_maximize", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    // A non-resizable window ignores this toggle, where toggle_maximize would still change it.
    if (gtk_window_get_resizable(w.window)) toggleMaximize(w);
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|show", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    // show_all also shows the web view, which a window created hidden has shown on its own.
    gtk_widget_show_all(GTK_WIDGET(w.window));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|set_focus", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    // Presenting raises and focuses the window; keyboard focus then goes to the web view so typing
    // reaches the page.
    gtk_window_present(w.window);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|set_fullscreen", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    if (a.boolean("value"))
      gtk_window_fullscreen(w.window);
    else
      gtk_window_unfullscreen(w.window);
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|start_dragging", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    int x = 0, y = 0;
    if (!pointerRoot(w.window, x, y)) return Outcome::failure("no pointer to drag with");
    // Uses primary button 1 and the pointer's current screen position as the drag's start.
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|start_resize_dragging", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    // The direction is checked before the pointer, so a bad name is an argument error even when
    // there is no pointer.
    const std::string value = a.string("value");
    auto edge = edgeOf(value);
    if (!edge) throw InvalidArgs(a.command(), "value", "unknown resize direction `" + value + "`");
    int x = 0, y = 0;
    if (!pointerRoot(w.window, x, y)) return Outcome::failure("no pointer to drag with");
    gtk_window_begin_resize_drag(w.window, *edge, 1, x, y, GDK_CURRENT_TIME);
    return Outcome::success(nullptr);
  });

  // Known to the bridge but outside every grant: the permission set refuses them by name.
  add(host, "plugin:window|set_size", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    // Missing width or height fall back to 800 × 600 rather than keeping the current size.
    gtk_window_resize(w.window, dimension(a, "width", 800), dimension(a, "height", 600));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|set_position", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = controlledWindow(*h, a, ctx);
    // The int64 coordinates are narrowed to int by a plain cast.
    gtk_window_move(w.window, static_cast<int>(a.int64("x")), static_cast<int>(a.int64("y")));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|set_title", [h](const ArgReader& a, const CallContext& ctx) {
    gtk_window_set_title(controlledWindow(*h, a, ctx).window, a.string("value").c_str());
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|set_decorations", [h](const ArgReader& a, const CallContext& ctx) {
    gtk_window_set_decorated(controlledWindow(*h, a, ctx).window, a.boolean("value"));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|set_always_on_top", [h](const ArgReader& a, const CallContext& ctx) {
    gtk_window_set_keep_above(controlledWindow(*h, a, ctx).window, a.boolean("value"));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|maximize", [h](const ArgReader& a, const CallContext& ctx) {
    gtk_window_maximize(controlledWindow(*h, a, ctx).window);
    return Outcome::success(nullptr);
  });
  add(host, "plugin:window|unmaximize", [h](const ArgReader& a, const CallContext& ctx) {
    gtk_window_unmaximize(controlledWindow(*h, a, ctx).window);
    return Outcome::success(nullptr);
  });

  // ---- webview
  add(host, "plugin:webview|create_webview_window", [h](const ArgReader& a, const CallContext&) {
    return createFromRequest(*h, a.object("options"));
  });
  add(host, "plugin:webview|get_all_webviews", [h](const ArgReader&, const CallContext&) {
    Json out = Json::array();
    // Each window holds exactly one web view, so one label names both.
    for (const auto& label : h->labels()) out.push_back(Json{{"label", label}, {"windowLabel", label}});
    return Outcome::success(out);
  });
  add(host, "plugin:webview|webview_position", [h](const ArgReader& a, const CallContext& ctx) {
    windowOf(*h, a, ctx);
    return Outcome::success(Json{{"x", 0}, {"y", 0}});  // the web view fills its window
  });
  add(host, "plugin:webview|webview_size", [h](const ArgReader& a, const CallContext& ctx) {
    AppWindow& w = windowOf(*h, a, ctx);
    const int s = scaleOf(w);
    return Outcome::success(Json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(w.view)) * s},
                                 {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w.view)) * s}});
  });
  add(host, "plugin:webview|webview_show", [h](const ArgReader& a, const CallContext& ctx) {
    // Shows only the web view; a hidden window stays hidden.
    gtk_widget_show(GTK_WIDGET(controlledWindow(*h, a, ctx).view));
    return Outcome::success(nullptr);
  });
  add(host, "plugin:webview|internal_toggle_devtools", [h](const ArgReader& a, const CallContext& ctx) {
    // The toggle goes through controlledWindow, so a panel may only toggle the inspector of its
    // own window.
    h->toggleInspector(&controlledWindow(*h, a, ctx));
    return Outcome::success(nullptr);
  });
}

}  // namespace mz::gtk
