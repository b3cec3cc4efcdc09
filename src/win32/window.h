// A window handle with typed one-line operations, and the creation of child controls.
// A plain Window does not own its handle: the system destroys a child with its parent. A
// MainWindow (main_window.h) owns its top-level window and destroys it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace win32 {

// Position relative to the parent's client area, and size, in pixels.
struct Geometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class Window {
 public:
  Window() = default;
  explicit Window(HWND hwnd) : hwnd_(hwnd) {}

  void Attach(HWND hwnd) { hwnd_ = hwnd; }
  HWND Handle() const { return hwnd_; }
  explicit operator bool() const { return hwnd_ != nullptr; }

  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessageW(hwnd_, msg, wp, lp); }
  bool Post(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return PostMessageW(hwnd_, msg, wp, lp) != 0; }

  void SetText(std::wstring_view text) const { SetWindowTextW(hwnd_, std::wstring(text).c_str()); }
  std::wstring Text() const;

  bool Enabled() const { return IsWindowEnabled(hwnd_) != 0; }
  void SetEnabled(bool on) const { EnableWindow(hwnd_, on ? TRUE : FALSE); }
  void Show(int how) const { ShowWindow(hwnd_, how); }
  void SetFont(HFONT font) const { Send(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }
  HFONT Font() const { return reinterpret_cast<HFONT>(Send(WM_GETFONT)); }
  int Id() const { return GetDlgCtrlID(hwnd_); }
  HWND Parent() const { return GetParent(hwnd_); }
  void SetRedraw(bool on) const { Send(WM_SETREDRAW, on ? TRUE : FALSE); }
  void Invalidate() const { InvalidateRect(hwnd_, nullptr, TRUE); }
  // Only `area` of the client area, background included.
  void Invalidate(const Geometry& area) const {
    const RECT r{area.left, area.top, area.left + area.width, area.top + area.height};
    InvalidateRect(hwnd_, &r, TRUE);
  }
  // Paints what is invalid in the window and all its children now, not when the queue is empty.
  void RepaintNow() const {
    UpdateWindow(hwnd_);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }

 protected:
  HWND hwnd_ = nullptr;  // not owned
};

// What CreateChild needs; WS_CHILD and WS_VISIBLE are always added to `style`.
struct ChildSpec {
  HWND parent = nullptr;
  int id = 0;
  const wchar_t* class_name = L"";
  std::wstring_view text;
  DWORD style = 0;
  DWORD ex_style = 0;
  Geometry geometry;
  HFONT font = nullptr;  // nullptr: the control's own default
};

// Creates a child control; the handle, or nullptr when the system refuses (GetLastError tells why).
HWND CreateChild(const ChildSpec& spec);

}  // namespace win32
