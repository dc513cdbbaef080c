#include "platform/gtk/scheme_handler.h"

#include <libsoup/soup.h>

#include <string>

#include "app_identity.h"
#include "navigation_policy.h"

namespace tavix::gtk {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_asset(WebKitURISchemeRequest* request, AssetResponse asset) {
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (const std::string* type = asset.header("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response, type->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);

  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // Called on the main thread; the response is finished here, before returning,
  // since WebKit requires responses to be finished on the main thread.
  const auto& catalog = *static_cast<const AssetCatalog*>(user_data);
  // Only the page's own origin is served; any other host under our scheme is not ours.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_origin(uri != nullptr ? uri : "")) {
    finish_with_error(request, "not the application's origin");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = catalog.serve(path != nullptr ? path : "");
  if (!asset) {
    finish_with_error(request, asset.error());
    return;
  }
  finish_with_asset(request, std::move(asset).value());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetCatalog& catalog) {
  webkit_web_context_register_uri_scheme(context, identity::kScheme, answer_request,
                                         const_cast<AssetCatalog*>(&catalog), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, identity::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, identity::kScheme);
  // Not registered as local: WebKitGTK then refuses the page's own blob: downloads and
  // the files chosen in its file inputs. The navigation guard and the content policy
  // keep other origins out instead.
}

}  // namespace tavix::gtk
