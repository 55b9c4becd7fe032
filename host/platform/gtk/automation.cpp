// WebDriver automation (only with --automation): the session learns who we are, and a new
// browsing context is the main window.
#include "host.hpp"

namespace mz::gtk {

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

}  // namespace mz::gtk
