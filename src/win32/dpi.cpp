/*
 * Finds the DPI of a window, a point or the system, and sizes frames, fonts and controls to match.
 * Functions that an older Windows may lack go through Lookup into function-local statics, so each
 * is searched for once, on first use, and a null pointer selects the fallback. DPI queries step
 * down from window to monitor to system to kLayoutDpi and so do not answer zero. PlaceControls
 * scales from the 96 DPI figures each time, which keeps rounding errors from adding up over
 * repeated DPI changes.
 */
#include "win32/dpi.h"

#include <cstring>

namespace win32 {
namespace {

// A function of a system DLL, or nullptr where this Windows lacks it. `module` must already be
// loaded (user32 always is: this library links it) or be loaded here once for the whole run.
template <class Function>
Function Lookup(HMODULE module, const char* name) {
  const FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
  Function function = nullptr;
  static_assert(sizeof function == sizeof found);
  // Copying the bytes changes the pointer's type without a cast between unrelated function types;
  // the assertion above makes sure the sizes agree.
  std::memcpy(&function, &found, sizeof function);
  return function;
}

HMODULE User32() {
  static const HMODULE module = GetModuleHandleW(L"user32.dll");
  return module;
}

// Null where the DLL cannot be loaded; Lookup then gives a null function and MonitorDpi falls back
// to the system DPI.
HMODULE Shcore() {
  // Windows 8.1 and later; from the system folder only.
  static const HMODULE module = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);

constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

UINT MonitorDpi(HMONITOR monitor) {
  static const auto get_dpi = Lookup<GetDpiForMonitorFn>(Shcore(), "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  if (get_dpi != nullptr && monitor != nullptr && SUCCEEDED(get_dpi(monitor, kEffectiveDpi, &x, &y)) && y != 0) {
    return y;
  }
  return SystemDpi();
}

}  // namespace

// For example, 10 at 120 DPI is 12.5 and gives 13, and -10 gives -13.
int Scale(int px96, UINT dpi) { return MulDiv(px96, static_cast<int>(dpi), static_cast<int>(kLayoutDpi)); }

Geometry Scale(const Geometry& at96, UINT dpi) {
  // Position and size round separately, so controls that touch at 96 DPI can overlap by a pixel:
  // at 120, left 10 with width 10 ends at 13 + 13 = 26, while a neighbour at left 20 starts at 25.
  return {Scale(at96.left, dpi), Scale(at96.top, dpi), Scale(at96.width, dpi), Scale(at96.height, dpi)};
}

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

UINT DpiOf(HWND hwnd) {
  static const auto get_dpi = Lookup<GetDpiForWindowFn>(User32(), "GetDpiForWindow");
  if (get_dpi != nullptr) {
    // Zero means the handle was not accepted, so the monitor is asked instead.
    if (const UINT dpi = get_dpi(hwnd); dpi != 0) return dpi;
  }
  return MonitorDpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

UINT DpiAt(POINT screen) { return MonitorDpi(MonitorFromPoint(screen, MONITOR_DEFAULTTONEAREST)); }

bool AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto adjust = Lookup<AdjustWindowRectExForDpiFn>(User32(), "AdjustWindowRectExForDpi");
  // Both calls pass FALSE for the menu, so the result has no room for a menu bar.
  if (adjust != nullptr) return adjust(&rect, style, FALSE, ex_style, dpi) != 0;
  return AdjustWindowRectEx(&rect, style, FALSE, ex_style) != 0;
}

void EnableNonClientScaling(HWND hwnd) {
  static const auto enable = Lookup<EnableNonClientDpiScalingFn>(User32(), "EnableNonClientDpiScaling");
  if (enable != nullptr) enable(hwnd);
}

std::optional<LOGFONTW> MessageLogFont(UINT dpi) {
  static const auto for_dpi = Lookup<SystemParametersInfoForDpiFn>(User32(), "SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (for_dpi != nullptr && for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return metrics.lfMessageFont;
  }
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return std::nullopt;
  LOGFONTW font = metrics.lfMessageFont;
  const UINT system = SystemDpi();
  // These metrics are already at the system DPI, so the divisor is that and not 96: a height of
  // -15 at 120 becomes -18 at 144. The sign survives, which matters because a negative lfHeight
  // means character height rather than cell height.
  if (system != dpi) font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system));
  return font;
}

Font CreateMessageFont(UINT dpi) {
  const auto font = MessageLogFont(dpi);
  return font ? Font(CreateFontIndirectW(&*font)) : Font();
}

void PlaceControls(std::span<const Placement> placements, UINT dpi, HFONT font) {
  for (const Placement& p : placements) {
    const HWND hwnd = p.control->Handle();
    // Controls not created yet are skipped, so a table may list them early.
    if (hwnd == nullptr) continue;
    // The control keeps only the handle, so the caller's font must outlive its use here. FALSE
    // puts off the redraw to InvalidateRect, after the move.
    if (font != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const Geometry g = Scale(p.at96, dpi);
    SetWindowPos(hwnd, nullptr, g.left, g.top, g.width, g.height, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
}

}  // namespace win32
