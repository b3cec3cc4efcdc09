/*
 * Reads resources from the running module and pumps the thread's messages. The blocking loop and
 * the one that only drains what is waiting both hand their messages to Dispatch, which gives
 * `window` first claim on keys before normal dispatch. Only the blocking loop passes accelerators
 * on, and neither sends WM_QUIT there.
 */
#include "win32/app.h"

#include <commctrl.h>

namespace win32 {

void LoadCommonControls() { InitCommonControls(); }

std::span<const std::uint8_t> OwnResource(const wchar_t* name, const wchar_t* type) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  if (info == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

std::uint32_t TickCount() { return GetTickCount(); }

namespace {

// One message to its window: a key of `accelerators` as `window`'s command, Tab and the arrows
// between the controls of `window` as in a dialog.
void Dispatch(HWND window, MSG& msg, HACCEL accelerators = nullptr) {
  // A handle can outlast its window: once the window is destroyed, messages still queued take the
  // plain path below.
  if (window != nullptr && IsWindow(window)) {
    if (accelerators != nullptr && TranslateAcceleratorW(window, accelerators, &msg)) return;
    if (IsDialogMessageW(window, &msg)) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

int RunMessageLoop(HWND window, HACCEL accelerators) {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    // GetMessageW answers -1 on failure, when `msg` holds nothing to dispatch.
    if (got == -1) return 1;
    Dispatch(window, msg, accelerators);
  }
}

bool ProcessPendingMessages(HWND window) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PM_REMOVE has already taken the quit message, so without this RunMessageLoop would wait
      // on.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    Dispatch(window, msg);
  }
  return true;
}

}  // namespace win32
