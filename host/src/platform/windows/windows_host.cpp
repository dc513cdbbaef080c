// The Windows window layer, until a webview backend (WebView2) is written: it says so in
// a message box and fails, rather than open a window that cannot show the interface.
// README, "Porting", lists what the backend must provide.
#include <windows.h>

#include <stdexcept>

#include "app_identity.h"
#include "platform/window_host.h"

namespace tavix::platform {
namespace {

constexpr wchar_t kTitle[] = L"Tavix Client";
constexpr wchar_t kNoBackend[] =
    L"The Windows webview backend is not part of this build. Tavix Client cannot open its "
    L"window on Windows yet.";
constexpr char kNoBackendError[] = "the Windows webview backend is not part of this build";

}  // namespace

int run_host(const AppContext&) {
  static_assert(sizeof(identity::kProductName) == sizeof(kTitle) / sizeof(wchar_t));
  ::MessageBoxW(nullptr, kNoBackend, kTitle, MB_OK | MB_ICONERROR);
  // main() writes this to standard error and ends with the start-up failure status.
  throw std::runtime_error(kNoBackendError);
}

}  // namespace tavix::platform
