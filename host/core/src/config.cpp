/*
 * Builds the program's fixed settings from a build identity: product details, the service origin,
 * the updater endpoint and key, and the main window's size and behaviour. A separate, smaller
 * window shape is used for in-app browsing. MZ_SERVICE_ORIGIN can override the service origin, and
 * MZ_UPDATER_PUBKEY is honoured only in development builds.
 */
#include "mz/config.hpp"

#include <cstdlib>

namespace mz {

namespace {

// Falls back when the variable is unset or empty.
std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

}  // namespace

bool isDevelopmentBuild() { return buildIdentity().development; }

AppConfig builtinConfig() { return builtinConfig(buildIdentity()); }

// Same as the default identity with only the development flag replaced.
AppConfig builtinConfig(bool developmentBuild) {
  BuildIdentity id = buildIdentity();
  id.development = developmentBuild;
  return builtinConfig(id);
}

AppConfig builtinConfig(const BuildIdentity& id) {
  AppConfig c;
  c.productName = "墨栈码字";
  c.version = id.version;
  c.identifier = "com.mozhan.writing";
  c.packageName = "mz-client-desktop";
  c.description = "墨栈码字桌面客户端";
  c.authors = "Mozhan";
  c.startPage = "/index.html";
  c.devUrl = "http://127.0.0.1:4414";
  c.serviceOrigin = envOr("MZ_SERVICE_ORIGIN", kDefaultServiceOrigin);
  while (c.serviceOrigin.size() > 1 && c.serviceOrigin.back() == '/') c.serviceOrigin.pop_back();
  c.updater.endpoints = {c.serviceOrigin + "/downloads/updates/latest.json"};
  // Whoever sets the environment of a shipped program must not choose whose updates it trusts.
  c.updater.pubkey = id.development ? envOr("MZ_UPDATER_PUBKEY", id.pubkey) : id.pubkey;
  c.systemPackage = id.systemPackage;

  WindowConfig main;
  main.label = "main";
  main.url = "/index.html";
  main.title = c.productName;
  main.width = 1440;
  main.height = 960;
  main.minWidth = 1100;
  main.minHeight = 720;
  main.decorations = true;
  main.shadow = true;
  main.center = false;
  main.dragDrop = true;
  main.zoomHotkeys = false;
  c.windows = {main};
  return c;
}

// Every field but label, address, title and size stays at WindowConfig's defaults.
WindowConfig inAppBrowserWindow(std::string label, std::string url, std::string title) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::move(title);
  w.width = 1100;
  w.height = 800;
  w.minWidth = 900;
  w.minHeight = 640;
  return w;
}

}  // namespace mz
