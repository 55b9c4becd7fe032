// The baseline for the host's start-up figure: a bare GTK window with one WebKitGTK web view that
// loads the same start page from the same embedded asset table through a custom scheme, with
// nothing else (no bridge, no user script, no facilities). Prints the wall-clock time of the
// page's load the same way the host does with MZ_TRACE_STARTUP, then keeps running until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "mz/assets.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto asset = mz::lookupAsset(mz::assetTable(), webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const std::string type = asset->contentType.substr(0, asset->contentType.find(';'));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool done = false;
  if (event != WEBKIT_LOAD_FINISHED || done) return;
  done = true;
  std::fprintf(stderr, "mz-startup load-finished %lld\n", static_cast<long long>(g_get_real_time() / 1000));
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                               "bench");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
