// The program's built-in configuration: identity, the start window, the updater settings.
#pragma once

#include <string>
#include <vector>

namespace mz {

struct WindowConfig {
  std::string label;
  std::string url;  // a path of the interface
  std::string title;
  int width = 0, height = 0;        // initial inner size, logical pixels
  int minWidth = 0, minHeight = 0;  // minimum inner size
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, visible = true, focus = true, center = false;
  bool maximized = false, fullscreen = false, transparent = false, alwaysOnTop = false,
       alwaysOnBottom = false, skipTaskbar = false;
  bool dragDrop = true;
  bool zoomHotkeys = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one address: <service origin>/downloads/updates/latest.json
  std::string pubkey;                  // Base64 of a minisign public-key file
};

// What the build decides: the version, the update-signing key, whether settings from the
// environment may replace it (a development build), and whether a distribution package carries the
// program (its package manager updates it, never the program itself). Each program binary links
// its own identity (host/identity), made from the CMake settings.
struct BuildIdentity {
  std::string version;
  std::string pubkey;
  bool development = false;
  bool systemPackage = false;
};
BuildIdentity buildIdentity();

struct AppConfig {
  std::string productName;  // also the main window's title
  std::string version;
  std::string identifier;
  std::string packageName;
  std::string description;
  std::string authors;
  std::string startPage;  // in the asset table
  std::string devUrl;     // development builds load the interface from here when MZ_DEV=1
  std::string serviceOrigin;
  UpdaterSettings updater;
  bool systemPackage = false;  // installed by a distribution package
  std::vector<WindowConfig> windows;  // created at start
};

// Default service origin when MZ_SERVICE_ORIGIN is not set.
inline constexpr const char* kDefaultServiceOrigin = "http://127.0.0.1:4415";

// Whether this is a development build (the CMake option MZ_DEVELOPMENT_BUILD, on for Debug).
bool isDevelopmentBuild();

// Builds the configuration from the built-in data and the settings: MZ_SERVICE_ORIGIN (service
// origin, also the updater's host) and, in a development build only, MZ_UPDATER_PUBKEY (replaces
// the build's public key).
AppConfig builtinConfig();
AppConfig builtinConfig(bool developmentBuild);
AppConfig builtinConfig(const BuildIdentity& identity);

// The window settings of the in-app browser (label, address and title filled in by the caller).
WindowConfig inAppBrowserWindow(std::string label, std::string url, std::string title);

}  // namespace mz
