// Typed wrappers over the standard and common controls, one line per operation. Each Create adds
// the kind's own styles to `style`; like Window, a wrapper does not own its handle.
//
// Accessors follow one rule, here and in win32/window.h: a value is read by its noun alone (no
// Get, no Is: Text(), Selection(), Checked()) and written by Set and the same noun (SetText(),
// SetSelection(), SetChecked()); an item's value takes the item first (ItemText(item, column),
// SetItemChecked(item, on)). Operations that are not values are verbs (InsertItem, Click).
#pragma once

#include "win32/window.h"  // <windows.h> before <commctrl.h>

#include <commctrl.h>

#include <string>
#include <string_view>

namespace win32 {

class Control : public Window {
 public:
  using Window::Window;

 protected:
  bool CreateAs(const wchar_t* class_name, HWND parent, int id, std::wstring_view text, Geometry g, DWORD style,
                DWORD ex_style, HFONT font) {
    hwnd_ = CreateChild({parent, id, class_name, text, style, ex_style, g, font});
    return hwnd_ != nullptr;
  }
};

class GroupBox : public Control {
 public:
  bool Create(HWND parent, int id, std::wstring_view text, Geometry g, HFONT font = nullptr, DWORD style = 0) {
    return CreateAs(L"BUTTON", parent, id, text, g, BS_GROUPBOX | style, 0, font);
  }
};

// A static text.
class Label : public Control {
 public:
  bool Create(HWND parent, int id, std::wstring_view text, Geometry g, HFONT font = nullptr, DWORD style = 0) {
    return CreateAs(L"STATIC", parent, id, text, g, SS_LEFT | style, 0, font);
  }
  // Makes the label exactly as large as its text in its font; the position stays.
  void SizeToText() const;
};

// A single-line edit, or a multi-line one with ES_MULTILINE in `style`.
class Edit : public Control {
 public:
  bool Create(HWND parent, int id, std::wstring_view text, Geometry g, HFONT font = nullptr, DWORD style = 0,
              DWORD ex_style = WS_EX_CLIENTEDGE) {
    return CreateAs(L"EDIT", parent, id, text, g, style, ex_style, font);
  }
  void SetReadOnly(bool on) const { Send(EM_SETREADONLY, on ? TRUE : FALSE); }
  void SetLimit(int chars) const { Send(EM_SETLIMITTEXT, static_cast<WPARAM>(chars)); }
  void SetSelection(int start, int end) const { Send(EM_SETSEL, static_cast<WPARAM>(start), end); }
};

// A combo box; a drop-down list (CBS_DROPDOWNLIST) unless `style` says otherwise.
// The height given to Create is that of the opened list; the closed box takes its font's height.
class ComboBox : public Control {
 public:
  static constexpr int kSelectionChanged = CBN_SELCHANGE;  // OnCommand's code for the user's pick

  bool Create(HWND parent, int id, Geometry g, HFONT font = nullptr, DWORD style = CBS_DROPDOWNLIST | WS_VSCROLL) {
    return CreateAs(L"COMBOBOX", parent, id, L"", g, style, 0, font);
  }
  int AddString(std::wstring_view s) const {
    const std::wstring text(s);
    return static_cast<int>(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  }
  int InsertString(int index, std::wstring_view s) const {
    const std::wstring text(s);
    return static_cast<int>(Send(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str())));
  }
  void ResetContent() const { Send(CB_RESETCONTENT); }
  int Count() const { return static_cast<int>(Send(CB_GETCOUNT)); }
  // The selected item's index, -1 (CB_ERR) for none.
  int Selection() const { return static_cast<int>(Send(CB_GETCURSEL)); }
  int SetSelection(int index) const { return static_cast<int>(Send(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  std::wstring ItemText(int index) const;
  // The closed box's text window (none for a drop-down list) and its list, for colouring.
  HWND ItemWindow() const { return Info().hwndItem; }
  HWND ListWindow() const { return Info().hwndList; }

 private:
  COMBOBOXINFO Info() const {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(hwnd_, &info);
    return info;
  }
};

class CheckBox : public Control {
 public:
  static constexpr int kClicked = BN_CLICKED;  // OnCommand's code for a click (the tick has changed)

  bool Create(HWND parent, int id, std::wstring_view text, Geometry g, HFONT font = nullptr, DWORD style = 0) {
    return CreateAs(L"BUTTON", parent, id, text, g, BS_AUTOCHECKBOX | style, 0, font);
  }
  bool Checked() const { return Send(BM_GETCHECK) == BST_CHECKED; }
  void SetChecked(bool on) const { Send(BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED); }
};

class Button : public Control {
 public:
  static constexpr int kClicked = BN_CLICKED;  // OnCommand's code for a click

  bool Create(HWND parent, int id, std::wstring_view text, Geometry g, HFONT font = nullptr, DWORD style = 0) {
    return CreateAs(L"BUTTON", parent, id, text, g, BS_PUSHBUTTON | style, 0, font);
  }
  void Click() const { Send(BM_CLICK); }
};

// A list view; report view unless `style` says otherwise.
class ListView : public Control {
 public:
  bool Create(HWND parent, int id, Geometry g, HFONT font = nullptr, DWORD style = LVS_REPORT | LVS_SHOWSELALWAYS,
              DWORD ex_style = WS_EX_CLIENTEDGE) {
    return CreateAs(WC_LISTVIEWW, parent, id, L"", g, style, ex_style, font);
  }
  void SetExtendedStyle(DWORD ex) const { Send(LVM_SETEXTENDEDLISTVIEWSTYLE, ex, static_cast<LPARAM>(ex)); }
  // The background of the list and of its items' text, a system colour index such as COLOR_WINDOW.
  void SetBackground(int system_colour) const {
    Send(LVM_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(system_colour)));
    Send(LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(system_colour)));
  }
  int InsertColumn(int index, std::wstring_view text, int width, int format = LVCFMT_LEFT) const;
  bool SetColumnWidth(int index, int width) const {
    return Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(width, 0)) != 0;
  }
  // Inserts an item with its first column's text; returns its index or -1.
  int InsertItem(int index, std::wstring_view text) const;
  bool SetItemText(int item, int column, std::wstring_view text) const;
  std::wstring ItemText(int item, int column) const;
  int ItemCount() const { return static_cast<int>(Send(LVM_GETITEMCOUNT)); }
  bool DeleteAllItems() const { return Send(LVM_DELETEALLITEMS) != 0; }
  // The tick of an item (with LVS_EX_CHECKBOXES).
  bool ItemChecked(int item) const { return ListView_GetCheckState(hwnd_, static_cast<UINT>(item)) != 0; }
  void SetItemChecked(int item, bool on) const { ListView_SetCheckState(hwnd_, item, on ? TRUE : FALSE); }
};

class ProgressBar : public Control {
 public:
  bool Create(HWND parent, int id, Geometry g, DWORD style = 0) {
    return CreateAs(PROGRESS_CLASSW, parent, id, L"", g, style, 0, nullptr);
  }
  // The range is 32-bit (PBM_SETRANGE32).
  void SetRange(int low, int high) const { Send(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
  int Position() const { return static_cast<int>(Send(PBM_GETPOS)); }
  // Returns the position before.
  int SetPosition(int position) const { return static_cast<int>(Send(PBM_SETPOS, static_cast<WPARAM>(position))); }
};

// A tooltip: a top-level popup owned by the window, which shows a control's tip when the mouse
// rests on that control.
class ToolTip : public Window {
 public:
  bool Create(HWND owner);
  // Shows `text` over `tool` (a child control of the owner).
  bool AddTool(HWND tool, std::wstring_view text) const;
};

}  // namespace win32
