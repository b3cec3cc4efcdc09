#include "win32/menu.h"

namespace win32 {

namespace {

bool Append(HMENU menu, const MenuItem& item) {
  if (item.id == 0) return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) != 0;
  const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
  return AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), item.text.c_str()) != 0;
}

}  // namespace

std::optional<POINT> ContextMenuPoint(LPARAM lp) {
  if (lp == -1) return std::nullopt;
  return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
}

bool ShowPopupMenu(HWND owner, std::span<const MenuItem> items, POINT screen) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return false;
  bool ok = true;
  for (const MenuItem& item : items) ok = ok && Append(menu, item);
  if (ok) {
    // The owner must be in the foreground for the menu to close when the user clicks elsewhere,
    // and the message after it lets the menu go at once (TrackPopupMenu's remarks).
    SetForegroundWindow(owner);
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner, nullptr);
    PostMessageW(owner, WM_NULL, 0, 0);
  }
  DestroyMenu(menu);
  return ok;
}

bool AppendToSystemMenu(HWND window, std::span<const MenuItem> items) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (menu == nullptr || AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) == 0) return false;
  for (const MenuItem& item : items) {
    if (!Append(menu, item)) return false;
  }
  return true;
}

}  // namespace win32
