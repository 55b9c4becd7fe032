// The mz:// scheme: every address of the interface is answered from the asset table compiled into
// the program; nothing is read from disk. Only the program's own windows and pages get an answer.
#include <libsoup/soup.h>

#include "host.hpp"
#include "mz/assets.hpp"

namespace mz::gtk {

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& type,
             std::string body, const std::string& policy) {
  auto* owned = new std::string(std::move(body));
  const gsize size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  webkit_uri_scheme_response_set_status(response, status, reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void Host::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);

  // Pages of other origins get nothing of the program's: not in an in-app browser window, not as
  // a picture or script they point at, not from a frame.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  AppWindow* w = view ? host->findByView(view) : nullptr;
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = asked ? soup_message_headers_get_one(asked, "Origin") : nullptr;
  if (!w || w->browser || (origin && g_strcmp0(origin, "mz://app") != 0)) {
    respond(request, 403, "Forbidden", "text/plain; charset=utf-8", "Forbidden", {});
    return;
  }

  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!parsed || g_strcmp0(g_uri_get_host(parsed), "app") != 0) {
    if (parsed) g_uri_unref(parsed);
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found", {});
    return;
  }
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  if (path.empty()) path = "/";

  auto asset = lookupAsset(assetTable(), path);
  if (!asset) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found", {});
    return;
  }
  respond(request, 200, "OK", asset->contentType, std::move(asset->body),
          contentSecurityPolicy(host->config().app.serviceOrigin));
}

}  // namespace mz::gtk
