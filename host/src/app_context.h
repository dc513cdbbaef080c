// Everything the host needs before it opens its window, built once at start-up.
#pragma once

#include "asset_catalog.h"
#include "content_policy.h"

namespace tavix {

struct AppContext {
  HostedOrigins origins;
  AssetCatalog catalog;
};

/// Builds the context from the facts of the build and the embedded catalogue.
/// Throws when the catalogue cannot serve the page (a broken build).
AppContext build_app_context();

}  // namespace tavix
