// A test of the Windows build, run under wine: starts tavix-client.exe (the path in
// argv[1]), waits for its message box, checks the box's title and text, answers it and
// checks that the client then ends with the start-up failure status. Prints what it saw;
// exits 0 when everything held, 1 otherwise.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kExpectedTitle[] = L"Tavix Client";
constexpr wchar_t kExpectedText[] = L"The Windows webview backend is not part of this build.";
constexpr DWORD kStartupFailure = 101;
constexpr auto kPatience = std::chrono::seconds(60);

struct Search {
  DWORD process_id = 0;
  HWND found = nullptr;
};

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_name(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

/// The client's visible dialog window (a message box is of class "#32770"), if any.
HWND find_dialog(DWORD process_id) {
  Search search{process_id};
  ::EnumWindows(
      [](HWND window, LPARAM argument) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(argument);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != search.process_id || !::IsWindowVisible(window) ||
            class_name(window) != L"#32770") {
          return TRUE;
        }
        search.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

/// The texts of the dialog's static controls: its message among them.
std::vector<std::wstring> static_texts(HWND dialog) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM argument) -> BOOL {
        if (class_name(child) == L"Static") {
          reinterpret_cast<std::vector<std::wstring>*>(argument)->push_back(window_text(child));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  return holds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: message_box_probe PATH-TO-tavix-client.exe\n", stderr);
    return 2;
  }
  std::wstring command_line = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
    std::fprintf(stderr, "cannot start the client: error %lu\n", ::GetLastError());
    return 1;
  }

  // The box appears once the client is idle in its message loop; the wait for input
  // idleness covers most of it, the search below the rest. A client that ends first
  // never shows a box.
  ::WaitForInputIdle(child.hProcess, 30000);
  HWND dialog = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while ((dialog = find_dialog(child.dwProcessId)) == nullptr &&
         ::WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  bool held = check(dialog != nullptr, "the client shows a message box");
  if (dialog != nullptr) {
    held &= check(window_text(dialog) == kExpectedTitle, "its title is \"Tavix Client\"");
    bool says_so = false;
    for (const std::wstring& text : static_texts(dialog)) {
      says_so |= text.find(kExpectedText) != std::wstring::npos;
    }
    held &= check(says_so, "it says that the webview backend is not part of this build");
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }

  const bool ended = ::WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0;
  held &= check(ended, "the client ends once the box is answered");
  if (!ended) ::TerminateProcess(child.hProcess, 1);
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  std::printf("exit status: %lu\n", status);
  held &= check(status == kStartupFailure, "it ends with the start-up failure status 101");
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return held ? 0 : 1;
}
