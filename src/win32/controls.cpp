/*
 * Carries out the control operations that take more than a line: measuring a label, reading item
 * text of unknown length, and filling the structures that list views and tooltips expect. The
 * list, combo and tooltip operations send messages to the wrapper's handle, so Create must have
 * succeeded first. Text that arrives as a view is copied to a local string, since the structures
 * need a writable, NUL-terminated pointer that lasts for the call.
 */
#include "win32/controls.h"

#include <vector>

namespace win32 {

void Label::SizeToText() const {
  const std::wstring text = Text();
  HDC dc = GetDC(hwnd_);
  if (dc == nullptr) return;
  HGDIOBJ old = nullptr;
  // A fresh DC does not carry the label's font, so it is selected before measuring; without one
  // the DC's default font is measured.
  if (HFONT font = Font()) old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring ComboBox::ItemText(int index) const {
  const LRESULT n = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
  if (n == CB_ERR || n <= 0) return {};
  // The reported length leaves out the terminator, hence one more: a 3-character item gets 4
  // elements and is cut back to the 3 copied.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const LRESULT got = Send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == CB_ERR ? 0 : static_cast<std::size_t>(got));
  return text;
}

int ListView::InsertColumn(int index, std::wstring_view text, int width, int format) const {
  std::wstring t(text);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = format;
  column.cx = width;
  column.pszText = t.data();
  column.iSubItem = index;
  return static_cast<int>(Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
}

int ListView::InsertItem(int index, std::wstring_view text) const {
  std::wstring t(text);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = t.data();
  return static_cast<int>(Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool ListView::SetItemText(int item, int column, std::wstring_view text) const {
  std::wstring t(text);
  LVITEMW lv{};
  lv.iSubItem = column;
  lv.pszText = t.data();
  return Send(LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)) != 0;
}

std::wstring ListView::ItemText(int item, int column) const {
  // LVM_GETITEMTEXT gives no length: grow the buffer until the text fits with room to spare.
  for (std::size_t size = 256;; size *= 2) {
    std::vector<wchar_t> buffer(size, L'\0');
    LVITEMW lv{};
    lv.iSubItem = column;
    lv.pszText = buffer.data();
    lv.cchTextMax = static_cast<int>(size);
    const auto n =
        static_cast<std::size_t>(Send(LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)));
    // The count excludes the NUL, so a full buffer may mean cut text. At size 256, 254 characters
    // are accepted, while 255 cause another try with 512. Growth ends at 1048576, where longer
    // text is returned cut.
    if (n + 1 < size || size >= (1u << 20)) return std::wstring(buffer.data(), n < size ? n : size - 1);
  }
}

bool ToolTip::Create(HWND owner) {
  hwnd_ =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  return hwnd_ != nullptr;
}

bool ToolTip::AddTool(HWND tool, std::wstring_view text) const {
  std::wstring copy(text);  // the control keeps its own copy
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  // The tool is identified by its window handle, and the tooltip subclasses it to see the mouse
  // itself, so the parent need not relay messages.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = GetParent(tool);
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = copy.data();
  return Send(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)) != 0;
}

}  // namespace win32
