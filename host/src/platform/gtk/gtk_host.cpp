// Compiled once per host executable: the release build, the automation build used by
// the window tests (TAVIX_ALLOW_AUTOMATION) and the start-up benchmark build
// (TAVIX_STARTUP_PROBE). Only the release build is shipped.
#include <stdexcept>

#include "app_identity.h"
#include "build_config.h"
#include "platform/gtk/app_window.h"
#include "platform/window_host.h"

#if defined(TAVIX_STARTUP_PROBE)
#include "platform/gtk/startup_probe.h"
#endif

namespace tavix::gtk {
namespace {

#if defined(TAVIX_ALLOW_AUTOMATION)
constexpr bool kAllowAutomation = true;

/// WebKitWebDriver asks the session for a browsing context; the host has exactly
/// one, so the driver gets the main webview.
void accept_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  webkit_automation_session_set_application_info(session, [] {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tavix-client");
    webkit_application_info_set_version(info, build_config::kClientVersionMajor,
                                        build_config::kClientVersionMinor,
                                        build_config::kClientVersionPatch);
    return info;
  }());
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                     return WEBKIT_WEB_VIEW(view);
                   }),
                   user_data);
}

/// The window tests' stand-in for `systemctl`; only this build reads it.
ServiceControlOptions test_services() {
  ServiceControlOptions services;
  if (const char* fake = g_getenv("TAVIX_TEST_SYSTEMCTL"); fake != nullptr && *fake != '\0') {
    services.systemctl = fake;
  }
  return services;
}
#else
constexpr bool kAllowAutomation = false;

ServiceControlOptions test_services() { return {}; }
#endif
}  // namespace
}  // namespace tavix::gtk

namespace tavix::platform {

int run_host(const AppContext& context) {
  using namespace tavix::gtk;
  g_set_prgname("tavix-client");
  g_set_application_name(identity::kProductName);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");

  AppWindow app(context, WindowOptions{.controlled_by_automation = kAllowAutomation,
                                       .services = test_services()});
#if defined(TAVIX_ALLOW_AUTOMATION)
  g_signal_connect(app.web_context(), "automation-started", G_CALLBACK(accept_automation),
                   app.web_view());
#endif
#if defined(TAVIX_STARTUP_PROBE)
  install_startup_probe(app.content_manager(), GTK_WIDGET(app.window()));
#endif
  g_signal_connect(app.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  app.open();
  gtk_main();
  return 0;
}

}  // namespace tavix::platform
