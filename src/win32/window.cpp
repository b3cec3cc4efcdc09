/*
 * Reads a window's text and creates child controls from a ChildSpec.
 */
#include "win32/window.h"

namespace win32 {

std::wstring Window::Text() const {
  const int n = GetWindowTextLengthW(hwnd_);
  if (n <= 0) return {};
  // One more for the NUL that GetWindowTextW writes. The length asked for first may exceed the
  // real one, so the count actually copied sets the final size.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd_, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

HWND CreateChild(const ChildSpec& spec) {
  // A string_view need not end in a NUL, which CreateWindowExW requires.
  const std::wstring text(spec.text);
  HWND hwnd =
      CreateWindowExW(spec.ex_style, spec.class_name, text.c_str(), WS_CHILD | WS_VISIBLE | spec.style,
                      spec.geometry.left, spec.geometry.top, spec.geometry.width, spec.geometry.height, spec.parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), GetModuleHandleW(nullptr), nullptr);
  if (hwnd != nullptr && spec.font != nullptr)
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(spec.font), FALSE);
  return hwnd;
}

}  // namespace win32
