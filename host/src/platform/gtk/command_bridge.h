// The host bridge of the WebKitGTK backend: delivers the page's `tavixHost.invoke` calls
// to the command dispatcher and settles their promises.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string_view>

#include "service_control.h"

namespace tavix::gtk {

/// The fixed name of this backend's engine, reported by get_system_info.
inline constexpr char kNativeEngine[] = "WebKitGTK";

/// Injects `bridge_scripts` (the catalogue's shell scripts, in order) at document start
/// into the top frame of the application's own pages, and answers their calls. Only the
/// main frame of the application's origin may call; anything else is refused. The
/// bridge, with its worker threads, lives as long as `web_view`. Call it once, on the
/// main thread, before the view loads its first page. Replies still pending when the
/// view is gone are dropped. Only the test build passes `services` other than the
/// defaults.
void install_command_bridge(WebKitWebView* web_view,
                            std::span<const std::string_view> bridge_scripts,
                            const ServiceControlOptions& services = {});

}  // namespace tavix::gtk
