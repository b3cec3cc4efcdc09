#include "dpi_check.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

namespace guitest {

int Scaled(int px96, UINT dpi) { return MulDiv(px96, static_cast<int>(dpi), 96); }

RECT ScaledRect(const RECT& at96, UINT dpi) {
  const int left = Scaled(at96.left, dpi);
  const int top = Scaled(at96.top, dpi);
  return {left, top, left + Scaled(at96.right - at96.left, dpi), top + Scaled(at96.bottom - at96.top, dpi)};
}

void BecomeDpiAware() {
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  // Wine 8 knows per-monitor v1 only, and a process may already be aware.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}

UINT SystemDpi() { return GetDpiForSystem(); }

std::optional<UINT> RequiredDpi() {
  wchar_t value[16] = {};
  const DWORD n = GetEnvironmentVariableW(L"PO_TEST_DPI", value, 16);
  if (n == 0 || n >= 16) return std::nullopt;
  wchar_t* end = nullptr;
  const unsigned long dpi = std::wcstoul(value, &end, 10);
  if (end == value || *end != L'\0' || dpi == 0 || dpi > 1000) return std::nullopt;
  return static_cast<UINT>(dpi);
}

MessageFont::MessageFont(UINT dpi) : dpi_(dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return;
  log_ = metrics.lfMessageFont;
  font_ = CreateFontIndirectW(&log_);
  dc_ = CreateCompatibleDC(nullptr);
  if (font_ == nullptr || dc_ == nullptr) return;
  old_ = SelectObject(dc_, font_);
  GetTextMetricsW(dc_, &metrics_);
}

MessageFont::~MessageFont() {
  if (dc_ != nullptr) {
    if (old_ != nullptr) SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

SIZE MessageFont::Extent(std::wstring_view text) const {
  SIZE size{};
  if (Valid()) GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
  return size;
}

int CaptionRoom(CaptionKind kind, UINT dpi) {
  switch (kind) {
    case CaptionKind::Label: return 0;
    case CaptionKind::PushButton: return 2 * Scaled(3, dpi);
    case CaptionKind::CheckBox: return GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) + Scaled(4, dpi);
    case CaptionKind::GroupBox: return 2 * Scaled(7, dpi);
    case CaptionKind::ComboBox:
      return GetSystemMetricsForDpi(SM_CXVSCROLL, dpi) + 2 * GetSystemMetricsForDpi(SM_CXEDGE, dpi) +
             2 * Scaled(2, dpi);
    case CaptionKind::HeaderItem: return 2 * 3 * GetSystemMetricsForDpi(SM_CXEDGE, dpi);
  }
  return 0;
}

std::optional<EditLayout> ReadEditLayout(HWND edit) {
  EditLayout layout;
  const std::wstring text = TextOf(edit);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const LRESULT at = SendMessageW(edit, EM_POSFROMCHAR, i, 0);
    if (at == -1) return std::nullopt;
    layout.starts.push_back({static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))});
  }
  // The system carries EM_GETRECT's rectangle across processes itself.
  SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&layout.format));
  if (IsRectEmpty(&layout.format)) return std::nullopt;
  return layout;
}

std::optional<std::size_t> FirstMisplacedCharacter(const EditLayout& layout, std::wstring_view text,
                                                   const MessageFont& font) {
  if (layout.starts.size() != text.size()) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (layout.starts[i].x - layout.starts[0].x != font.Extent(text.substr(0, i)).cx) return i;
  }
  return std::nullopt;
}

std::optional<SIZE> IdealSize(HWND button) {
  SIZE size{};
  const auto done = SendWithData(button, BCM_GETIDEALSIZE, 0, size);
  if (!done || *done == 0) return std::nullopt;
  return size;
}

std::vector<WidthStep> IdealWidthSteps(const std::vector<HWND>& buttons, const MessageFont& font) {
  std::vector<WidthStep> steps;
  if (buttons.empty()) return steps;
  const auto first = IdealSize(buttons.front());
  const int first_text = font.Extent(TextOf(buttons.front())).cx;
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    const auto ideal = IdealSize(buttons[i]);
    steps.push_back({buttons[i], first && ideal ? std::optional<int>(ideal->cx - first->cx) : std::nullopt,
                     font.Extent(TextOf(buttons[i])).cx - first_text});
  }
  return steps;
}

std::optional<int> ListViewStringWidth(HWND list, std::wstring_view text) {
  std::wstring buffer(text);
  buffer.push_back(L'\0');
  const auto width = SendWithData(list, LVM_GETSTRINGWIDTHW, 0, buffer.data(), buffer.size() * sizeof(wchar_t));
  if (!width) return std::nullopt;
  return static_cast<int>(*width);
}

RECT SuggestedRect(HWND window, POINT at, SIZE client_at96, UINT dpi) {
  RECT r{0, 0, Scaled(client_at96.cx, dpi), Scaled(client_at96.cy, dpi)};
  AdjustWindowRectExForDpi(&r, StyleOf(window), FALSE, ExStyleOf(window), dpi);
  OffsetRect(&r, at.x - r.left, at.y - r.top);
  return r;
}

bool SendDpiChanged(HWND window, UINT dpi, const RECT& suggested) {
  RECT rect = suggested;
  const WORD d = static_cast<WORD>(dpi);
  return SendWithData(window, WM_DPICHANGED, MAKEWPARAM(d, d), rect).has_value();
}

}  // namespace guitest
