// mozhan-writing: the desktop host. It takes no options of its own; "--automation" is added by
// WebKitWebDriver when a test session starts the program.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.hpp"

int main(int argc, char** argv) {
  mz::gtk::HostConfig config;
  for (int i = 0; i < argc; ++i) config.argv.emplace_back(argv[i]);
  if (char* program = realpath("/proc/self/exe", nullptr)) {
    config.program = program;
    std::free(program);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) config.automation = true;
  }
  config.app = mz::builtinConfig();  // reads MZ_SERVICE_ORIGIN
  if (const char* dev = std::getenv("MZ_DEV"); dev && std::strcmp(dev, "1") == 0) config.dev = true;
  // WebKit's remote inspector, switched on from the environment, would let any local process run
  // script in the program's pages. Only development keeps it; WebKitWebDriver's own channel
  // (WEBKIT_INSPECTOR_SERVER) stays for an automation session it started.
  if (!config.dev) {
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    if (!config.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  }

  g_set_prgname("mozhan-writing");
  g_set_application_name(config.app.productName.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "mozhan-writing: cannot open a display; start it inside a desktop session\n");
    return 1;
  }
  mz::gtk::Host host(std::move(config));
  return host.run();
}
