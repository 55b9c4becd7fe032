/*
 * Checks the configuration builtinConfig produces: fixed product metadata, a single "main" window
 * with its size and flags, a service origin taken from MZ_SERVICE_ORIGIN with the updater endpoint
 * built on it, and the in-app browser window's size. The updater public key is read from
 * MZ_UPDATER_PUBKEY only when a development build is asked for.
 */
#include "mz/config.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace mz {
namespace {

TEST(Config, BuiltIn) {
  // With MZ_SERVICE_ORIGIN unset, the built-in local origin is used.
  test::ScopedEnv origin("MZ_SERVICE_ORIGIN", std::nullopt);
  const AppConfig c = builtinConfig();
  EXPECT_EQ(c.productName, "墨栈码字");
  EXPECT_EQ(c.version, "0.1.7");
  EXPECT_EQ(c.identifier, "com.mozhan.writing");
  EXPECT_EQ(c.packageName, "mz-client-desktop");
  EXPECT_EQ(c.description, "墨栈码字桌面客户端");
  EXPECT_EQ(c.authors, "Mozhan");
  EXPECT_EQ(c.serviceOrigin, "http://127.0.0.1:4415");
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"http://127.0.0.1:4415/downloads/updates/latest.json"});

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "墨栈码字");
  EXPECT_EQ(w.url, "/index.html");
  EXPECT_EQ(std::tie(w.width, w.height, w.minWidth, w.minHeight), std::make_tuple(1440, 960, 1100, 720));
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.shadow && w.visible &&
              w.focus && w.dragDrop);
  EXPECT_FALSE(w.center || w.maximized || w.fullscreen || w.transparent || w.alwaysOnTop || w.alwaysOnBottom ||
               w.skipTaskbar || w.zoomHotkeys);
}

TEST(Config, Settings) {
  test::ScopedEnv origin("MZ_SERVICE_ORIGIN", "https://writing.example:8443/");
  const AppConfig c = builtinConfig();
  // The trailing slash is dropped from the origin, and the update endpoint is the origin plus
  // "/downloads/updates/latest.json".
  EXPECT_EQ(c.serviceOrigin, "https://writing.example:8443");
  EXPECT_EQ(c.updater.endpoints,
            std::vector<std::string>{"https://writing.example:8443/downloads/updates/latest.json"});

  const WindowConfig b = inAppBrowserWindow("webview-1", "https://a.example/", "网页查看");
  EXPECT_EQ(std::tie(b.width, b.height, b.minWidth, b.minHeight), std::make_tuple(1100, 800, 900, 640));
}

TEST(Config, OnlyADevelopmentBuildTakesTheUpdateKeyFromTheEnvironment) {
  // The key built into the program, taken before the environment variable is set.
  const std::string built = builtinConfig(false).updater.pubkey;
  test::ScopedEnv key("MZ_UPDATER_PUBKEY", "dW50cnVzdGVk");
  EXPECT_EQ(builtinConfig(false).updater.pubkey, built);
  EXPECT_EQ(builtinConfig(true).updater.pubkey, "dW50cnVzdGVk");
  // What the tests were built as decides for the program itself.
  EXPECT_EQ(builtinConfig().updater.pubkey, isDevelopmentBuild() ? "dW50cnVzdGVk" : built);
}

}  // namespace
}  // namespace mz
