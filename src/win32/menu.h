// Menus made in code: a context menu that pops up where the user asked for it, and items added to
// a window's system menu. A chosen item reaches its window as a menu sends it: WM_COMMAND with
// the item's id and code 0 for a popup menu, WM_SYSCOMMAND with the id for the system menu.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "win32/window.h"

namespace win32 {

struct MenuItem {
  int id = 0;  // 0: a separator
  std::wstring text;
  bool enabled = true;  // greyed when false
};

// WM_CONTEXTMENU's lParam: the screen point of a right click, or nullopt when the keyboard asked
// for the menu (Shift+F10, the Menu key), which then opens where the window chooses.
std::optional<POINT> ContextMenuPoint(LPARAM lp);

// Shows a popup menu of `items` at `screen` (its top-left corner) for `owner`, which hears the
// chosen item once the menu has closed. False when the menu could not be made.
bool ShowPopupMenu(HWND owner, std::span<const MenuItem> items, POINT screen);

// Adds a separator and `items` at the end of `window`'s system menu. Each id must be a multiple of
// 16 below 0xF000 (the system uses the low four bits and the ids from 0xF000 on).
bool AppendToSystemMenu(HWND window, std::span<const MenuItem> items);

}  // namespace win32
