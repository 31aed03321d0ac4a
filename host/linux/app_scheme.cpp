/*
 * Answers WebKitGTK requests on the app scheme from the embedded asset table. The handler checks
 * the host, passes the still-encoded path to serve_request, and wraps the result in a WebKit
 * response carrying the content type and, for documents, the policy header. Failures end the
 * request with a GIO error.
 */
#include "app_scheme.h"

#include <libsoup/soup.h>

#include "serving.h"

namespace corvalin::host::gtk {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* scheme = static_cast<const AppScheme*>(user_data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // Parsed here, still percent-encoded: decoding the path is the core's job, done once.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  // A URI that fails to parse or names another host gets an error, never the entry document.
  if (!parsed || g_strcmp0(g_uri_get_host(parsed), scheme->host.c_str()) != 0) {
    if (parsed) g_uri_unref(parsed);
    finish_with_error(request, std::string("no such host on the app scheme: ") + uri);
    return;
  }
  // The path points into parsed, so parsed is released only after serve_request has returned its
  // own strings.
  ServeResult result = serve_request(*scheme->assets, scheme->policy, g_uri_get_path(parsed));
  g_uri_unref(parsed);
  if (!result.asset) {
    g_printerr("corvalin: cannot serve %s: %s\n", uri, result.error.c_str());
    finish_with_error(request, result.error);
    return;
  }
  ServedAsset& asset = *result.asset;
  // The size is read before the move empties asset.body. The heap string then belongs to the
  // GBytes, and its free function deletes it when the last reference goes, so the body is not
  // copied again.
  const gsize size = asset.body.size();
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // Content-Type is set on the response and again in the header list; the list is what carries
  // Content-Security-Policy.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  if (asset.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AppConfig& config, AppScheme* scheme) {
  const std::string name(config.app_scheme);
  // scheme is passed as the handler's user data with no destroy function, so WebKit never frees
  // it.
  webkit_web_context_register_uri_scheme(context, name.c_str(), answer_request, scheme, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace corvalin::host::gtk
