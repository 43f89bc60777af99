/*
 * Builds the process's WebKit context and shared view settings, and serves the embedded page over
 * the quillmere scheme. The constructor registers serve with this object as user data, so the
 * WebContext must outlive the context it owns. serve answers only host localhost, unescapes the
 * path, hands it to serve_asset, and then uses finish to wrap the body in a response with its
 * status and type. The settings turn hardware acceleration off where the X server lacks direct
 * rendering, and enable one WebKit feature by its identifier.
 */
#include "platform/linux/webkit/web_context.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/gtk/asset_server.hpp"
#include "platform/linux/x11/direct_rendering.hpp"

namespace quillmere {

namespace {

constexpr const char* scheme = "quillmere";

void finish(WebKitURISchemeRequest* request, guint status, const std::string& body, const std::string& mime) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The page's own requests (fetch) see the type only as a header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references are released once the request has been finished with the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Returns an empty string for a URI that fails to parse or has no host, so serve answers 404.
std::string host_of(const char* uri) {
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  return host ? host : "";
}

void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  // Every feature's identifier is compared; an identifier WebKit does not know enables nothing and
  // reports no error.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

WebContext::WebContext(AssetTable assets, bool automated) : assets_(assets), automated_(automated) {
  // Nothing the page keeps needs to outlive the process, and tests must not share a profile.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // serve receives this object with no destroy notify, so requests can only be served while the
  // WebContext is alive.
  webkit_web_context_register_uri_scheme(context_, scheme, &WebContext::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marked secure and CORS-enabled, so the page counts as a secure origin and its fetches to the
  // scheme pass cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  settings_ = webkit_settings_new();
  if (!x11_direct_rendering()) {
    webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Lets the indicator draw its endless animations at a lower rate than the display's.
  enable_feature(settings_, "WebAnimationsCustomFrameRate");
}

WebContext::~WebContext() {
  g_object_unref(settings_);
  g_object_unref(context_);
}

void WebContext::serve(WebKitURISchemeRequest* request, gpointer self) {
  const auto& assets = static_cast<WebContext*>(self)->assets_;
  if (host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
    finish(request, 404, "not found", "text/plain; charset=utf-8");
    return;
  }
  // Percent escapes are decoded first, so %20 reaches serve_asset as a space; a null result from
  // an invalid escape becomes the empty path.
  std::unique_ptr<char, decltype(&g_free)> path(
      g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr), g_free);
  auto asset = serve_asset(assets, path ? path.get() : "");
  if (asset) {
    finish(request, 200, asset->body, asset->mime_type);
  } else {
    // The lookup's error text becomes the body of the 404.
    finish(request, 404, asset.error(), "text/plain; charset=utf-8");
  }
}

}  // namespace quillmere
