/*
 * Builds the start-up context: a catalogue that answers with a content policy made from the
 * build's hosted origins and the window's own origin. It is refused when /index.html is missing,
 * since serve falls back to that entry.
 */
#include "app_context.h"

#include <stdexcept>

#include "app_identity.h"
#include "build_config.h"

namespace tavix {

AppContext build_app_context() {
  HostedOrigins origins{build_config::kHostedGatewayOrigin, build_config::kHostedMcpOrigin,
                        build_config::kHostedWebAppOrigin};
  AssetCatalog catalog(embedded_catalog(), ContentPolicy::configured(origins), identity::kOrigin);
  if (catalog.find("/index.html") == nullptr) {
    throw std::runtime_error("the asset catalogue has no /index.html");
  }
  return AppContext{std::move(origins), std::move(catalog)};
}

}  // namespace tavix
