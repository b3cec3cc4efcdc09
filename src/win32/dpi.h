// Sizes for the DPI of a window's monitor. A window is laid out from figures at 96 DPI, the size
// it was drawn at; at any other DPI each position and size is scaled with Scale(), the one
// rounding rule, and the text takes the system's message font for that DPI.
//
// The per-monitor DPI functions came after Windows 7 (GetDpiForWindow, AdjustWindowRectExForDpi,
// SystemParametersInfoForDpi, EnableNonClientDpiScaling in user32, GetDpiForMonitor in shcore).
// They are looked up at run time, so that the programs start on Windows 7; where one is missing
// the answer is the system DPI, which is 96 unless the user has chosen larger text.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "win32/window.h"

namespace win32 {

// The DPI the layouts are given at (USER_DEFAULT_SCREEN_DPI).
inline constexpr UINT kLayoutDpi = 96;

// `px96`, a position or size in pixels at 96 DPI, at `dpi`: px96 × dpi / 96 with halves rounded
// away from zero (MulDiv). At 96 DPI every figure stays as it is.
int Scale(int px96, UINT dpi);
Geometry Scale(const Geometry& at96, UINT dpi);

// The system DPI: the one that programs which are not per-monitor aware are drawn at.
UINT SystemDpi();
// The DPI of a window: GetDpiForWindow, else that of the window's monitor (GetDpiForMonitor),
// else the system DPI.
UINT DpiOf(HWND hwnd);
// The DPI of the monitor nearest to a point of the screen, or the system DPI where the system
// cannot tell monitors apart.
UINT DpiAt(POINT screen);

// AdjustWindowRectExForDpi: grows a client rectangle to the window rectangle whose frame has the
// sizes of `dpi`. Where that function is missing, AdjustWindowRectEx (the system DPI's frame).
bool AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi);

// Lets Windows scale the caption and frame of a top-level window with its DPI; to be called at
// WM_NCCREATE. Needed by per-monitor (v1) windows on Windows 10 before 1703; per-monitor v2
// windows get it anyway, and systems without the function have nothing to scale.
void EnableNonClientScaling(HWND hwnd);

// A font handle that deletes its font (DeleteObject) when it goes; movable, not copyable.
class Font {
 public:
  Font() = default;
  explicit Font(HFONT font) : font_(font) {}
  Font(Font&& other) noexcept : font_(std::exchange(other.font_, nullptr)) {}
  Font& operator=(Font&& other) noexcept {
    if (this != &other) {
      Reset();
      font_ = std::exchange(other.font_, nullptr);
    }
    return *this;
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font() { Reset(); }

  HFONT Handle() const { return font_; }
  explicit operator bool() const { return font_ != nullptr; }

 private:
  void Reset() {
    if (font_ != nullptr) DeleteObject(font_);
    font_ = nullptr;
  }
  HFONT font_ = nullptr;
};

// The system's message font (the one message boxes use) for `dpi`: lfMessageFont of
// SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS), or where that is missing of
// SystemParametersInfoW, whose sizes are the system DPI's, with its height scaled to `dpi`.
// nullopt when the system does not say.
std::optional<LOGFONTW> MessageLogFont(UINT dpi);
// A new font made from MessageLogFont(dpi); empty when there is none.
Font CreateMessageFont(UINT dpi);

// A control and its place at 96 DPI in the client area of its parent.
struct Placement {
  const Window* control;
  Geometry at96;
};
// Moves each control to its place scaled to `dpi`, gives it `font` (nullptr: keeps its own) and
// redraws it.
void PlaceControls(std::span<const Placement> placements, UINT dpi, HFONT font);

}  // namespace win32
