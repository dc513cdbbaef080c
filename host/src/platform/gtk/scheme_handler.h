// Serves the asset catalogue to the webview under the application's own scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "asset_catalog.h"

namespace tavix::gtk {

/// Registers the app scheme on `context` as secure and CORS-enabled (WebKit needs
/// both for local storage, WebCrypto and top-level loads) and as local (no page of
/// another scheme may load or link to it), and answers its requests
/// from `catalog`, which must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetCatalog& catalog);

}  // namespace tavix::gtk
