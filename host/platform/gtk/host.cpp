// The host itself: the shared web context, start and stop, and the platform services the
// program's own commands use.
#include "host.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "mz/commands.hpp"
#include "mz/url.hpp"

namespace mz::gtk {

namespace {

// The backup roots the author picked are kept beside the web views' storage, out of reach of the
// SQL facility's folder.
std::filesystem::path backupRootsFile() {
  PathResult dir = dataDir();
  return dir.ok ? dir.path / "backup-roots.json" : std::filesystem::path();
}

}  // namespace

Host::Host(HostConfig config) : config_(std::move(config)), grants_(backupRootsFile()) {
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

bool Host::isOwnOrigin(const std::string& uri) const { return uriHasOrigin(uri, appOrigin()); }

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

void Host::registerFacilities() {
  registerDialogFacilities(*this);
  registerSqlFacility(registry_);
  updater::Settings settings;
  settings.currentVersion = config_.app.version;
  settings.endpoint = config_.app.updater.endpoints.empty() ? std::string() : config_.app.updater.endpoints.front();
  settings.pubkey = config_.app.updater.pubkey;
  settings.program = config_.program;
  settings.systemPackage = config_.app.systemPackage;
  // Worker threads hand their answers and progress to the event loop, which owns the pages.
  updater::Post post = [](std::function<void()> task) {
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(data));
          (*t)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)));
  };
  updater_ = std::make_shared<updater::Updater>(std::move(settings), std::move(post),
                                                [this](const Delivery& d) { deliver(d); });
  updater::Updater::registerFacility(updater_, registry_);
  registerProgramCommands(registry_, *this, grants_);
  registerWindowFacilities(*this);
  events_.registerFacility(registry_, [this](const Delivery& d) { deliver(d); });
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
    // The program file as recorded at start: after an update it holds the new version, while
    // /proc/self/exe still names the replaced image.
    const std::string program = config_.program.empty() ? "/proc/self/exe" : config_.program;
    execv(program.c_str(), args.data());
    std::fprintf(stderr, "mozhan-writing: restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

void Host::restart() {
  restartRequested_ = true;
  // The normal exit steps first: "main" is asked to close, its page backs up the chapters and
  // closes every window, and the program starts again when the last one is gone.
  AppWindow* main = find("main");
  if (main && !main->destroyed && events_.hasListener(main->label, "window:close-requested")) {
    windowEvent(main, "window:close-requested", nullptr);
    return;
  }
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
