// The Linux desktop host: one WebKit web context shared by every window, the mz:// scheme that
// serves the embedded interface, the bridge's message handler, and the windows themselves.
// host.cpp holds the context, start and stop; scheme.cpp, windows.cpp, bridge.cpp and
// automation.cpp the rest, one concern each.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mz/config.hpp"
#include "mz/document_gate.hpp"
#include "mz/events.hpp"
#include "mz/file_grants.hpp"
#include "mz/bridge.hpp"
#include "mz/platform.hpp"
#include "mz/updater.hpp"

namespace mz::gtk {

struct HostConfig {
  AppConfig app;            // the built-in configuration
  bool automation = false;  // started by WebKitWebDriver
  bool dev = false;         // MZ_DEV=1: interface from the development server
  std::vector<std::string> argv;  // the command line, for restart_app
  // The program file as it was at start (links resolved): updates replace it and restart_app
  // starts it again from there, never from the running, replaced image.
  std::string program;
};

struct WindowOptions {
  std::string label;
  std::string url;  // absolute address
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> minWidth, minHeight, x, y;
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  bool focus = true;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  bool alwaysOnTop = false;
  bool browser = false;  // in-app browser: an outside page, never any bridge
};

class Host;

struct AppWindow {
  Host* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  DocumentGate gate;  // which document of this window may speak on the bridge
  bool browser = false;
  bool destroyed = false;
  int lastWidth = 0;
  int lastHeight = 0;
  int crashes = 0;  // web process crashes in a row, each within a minute of the one before
  gint64 lastCrash = 0;
};

class Host final : public Platform {
 public:
  explicit Host(HostConfig config);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Creates "main" and runs the event loop; answers the process exit status.
  int run();

  const HostConfig& config() const { return config_; }
  CommandRegistry& registry() { return registry_; }
  // What the file commands may touch; the dialogs add to it.
  FileGrants& grants() { return grants_; }
  EventRouter& events() { return events_; }

  // The origin the interface loads from ("mz://app", or the development server's).
  std::string appOrigin() const;
  // Resolves an interface path ("/writing-panel/1/x") or an own absolute address; nullopt for
  // anything outside the program's origin.
  std::optional<std::string> resolveAppUrl(const std::string& urlOrPath) const;
  bool isOwnOrigin(const std::string& uri) const;

  AppWindow* createWindow(const WindowOptions& options, std::string& error);
  static WindowOptions optionsFrom(const WindowConfig& config);
  AppWindow* find(const std::string& label);
  AppWindow* findByView(WebKitWebView* view);
  std::vector<std::string> labels() const;

  // Closing from the frame or plugin:window|close: a page that listens to the close request
  // decides; otherwise the window goes.
  void requestClose(AppWindow* w);
  void destroyWindow(AppWindow* w);

  // Sends an event message into the page of its window.
  void deliver(const Delivery& delivery);
  // A window event from the host to the listeners of that window (source = its label).
  void windowEvent(AppWindow* w, const std::string& event, const Json& payload);

  // Platform
  std::optional<std::string> launchOpener(const std::string& target) override;
  bool focusWindow(const std::string& label, std::string& error) override;
  void createBrowserWindow(const std::string& label, const std::string& url, const std::string& title,
                           Reply reply) override;
  void restart() override;
  void storeSecret(const std::string& entry, const std::string& secret, Reply reply) override;
  void readSecret(const std::string& entry, Reply reply) override;
  void removeSecret(const std::string& entry, Reply reply) override;

  void toggleInspector(AppWindow* w);

  // The main frame of `w` committed a document: it gets its bridge token when it is the
  // program's own.
  void onCommitted(AppWindow* w);

 private:
  void setUpContext();
  void registerFacilities();
  WebKitUserContentManager* contentManagerFor(AppWindow* w);
  void onWindowGone(AppWindow* w);

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onScriptMessage(WebKitUserContentManager* manager, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer window);
  static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onAutomationCreateView(WebKitAutomationSession* session, gpointer self);

  HostConfig config_;
  CommandRegistry registry_;
  FileGrants grants_;
  EventRouter events_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<AppWindow>> windows_;
  std::vector<std::unique_ptr<AppWindow>> closed_;  // kept until the loop ends: signals may still name them
  std::shared_ptr<updater::Updater> updater_;
  bool restartRequested_ = false;
};

// Shared by the layer's files.
// Set by restart_app: the pages are about to go, and the command that asked does not answer.
inline bool gRestarting = false;

// Facility groups, each in its own file.
void registerWindowFacilities(Host& host);
void registerDialogFacilities(Host& host);

// The bridge's user scripts. The page script installs window.__MZ_IPC__ in the program's own
// pages; the channel script runs in the bridge's own script world and alone can post to the
// handler; the token script hands a committed document its token (run in that world).
std::string bridgePageScript(const std::string& label, const std::string& serviceOrigin, const std::string& appOrigin);
std::string bridgeChannelScript(const std::string& appOrigin);
std::string bridgeTokenScript(const std::string& token);
inline constexpr const char* kBridgeHandlerName = "mzBridge";
inline constexpr const char* kBridgeWorld = "mz-bridge";

}  // namespace mz::gtk
