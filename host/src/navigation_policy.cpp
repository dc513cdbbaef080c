/*
 * Each address is parsed with parse_url. is_app_url is the single test of the application's
 * origin, shared by is_app_origin and is_own_blob. decide_navigation checks new-window requests
 * first, so they never load in the view, and then loads own pages, own blobs and about:blank.
 */
#include "navigation_policy.h"

#include "app_identity.h"
#include "url.h"

namespace tavix {
namespace {

bool is_app_url(const Url& url) {
  return url.scheme == identity::kScheme && url.host && url.host->kind == Host::Kind::opaque &&
         url.host->name == identity::kHost && !url.port && !url.includes_credentials();
}

/// A blob: address made by our own page carries our origin inside it (the page's
/// downloads of generated files).
bool is_own_blob(const Url& url) {
  if (url.scheme != "blob" || !url.has_opaque_path) return false;
  const auto inner = parse_url(url.opaque_path);
  return inner && is_app_url(*inner);
}

bool opens_externally(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto";
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  const auto url = parse_url(uri);
  return url && is_app_url(*url);
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  const auto url = parse_url(request.uri);
  if (!url) return NavigationVerdict::refuse;
  if (request.new_window) {
    return opens_externally(*url) ? NavigationVerdict::open_externally : NavigationVerdict::refuse;
  }
  // about:blank is compared as the raw text, so "about:blank#x" falls through and is refused.
  if (is_app_url(*url) || is_own_blob(*url) || request.uri == "about:blank") {
    return NavigationVerdict::load;
  }
  // An external address opens only after a user click; a script, redirect or form reaching one is
  // refused.
  if (request.user_clicked && opens_externally(*url)) return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

}  // namespace tavix
