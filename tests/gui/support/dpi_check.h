// Looking at a window at some DPI from another process: the programs' rounding rule, the message
// font of a DPI made here to measure captions with, the room each kind of control needs around its
// caption, the text of an edit as the edit itself places it, and WM_DPICHANGED sent the way
// Windows sends it.
#pragma once

#include "gui_driver.h"  // <windows.h> first

#include <optional>
#include <string_view>
#include <vector>

namespace guitest {

// A position or size given at 96 DPI, at `dpi`: px96 × dpi / 96 with halves rounded away from zero
// (MulDiv), the rule the programs lay their windows out by.
int Scaled(int px96, UINT dpi);
// {left, top, right, bottom} at 96 DPI, at `dpi`: left, top, width and height each scaled.
RECT ScaledRect(const RECT& at96, UINT dpi);

// Makes this process per-monitor DPI aware (v2 where there is v2), so that the places and sizes it
// reads of other processes' windows are their pixels and not ones converted to its own DPI.
void BecomeDpiAware();
UINT SystemDpi();
// The DPI the run was set up for ($PO_TEST_DPI); nullopt when that is not set to a number.
std::optional<UINT> RequiredDpi();

// The system's message font for a DPI, made in this process from SystemParametersInfoForDpi: the
// font the programs give their controls at that DPI. Extent() measures a text in it.
class MessageFont {
 public:
  explicit MessageFont(UINT dpi);
  ~MessageFont();
  MessageFont(const MessageFont&) = delete;
  MessageFont& operator=(const MessageFont&) = delete;

  bool Valid() const { return font_ != nullptr && dc_ != nullptr; }
  UINT Dpi() const { return dpi_; }
  const LOGFONTW& Log() const { return log_; }
  SIZE Extent(std::wstring_view text) const;
  int LineHeight() const { return metrics_.tmHeight; }

 private:
  UINT dpi_;
  LOGFONTW log_{};
  HFONT font_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
  TEXTMETRICW metrics_{};
};

// Kinds of control by what they draw beside their caption.
enum class CaptionKind {
  Label,       // nothing: a static sized to its text
  PushButton,  // its frame and focus rectangle on both sides
  CheckBox,    // the check-box glyph and the gap after it
  GroupBox,    // the caption's inset from the frame on both sides
  ComboBox,    // the drop-down button, the 3-D border and the item's margins
  HeaderItem,  // a list-view column header's text margins
};
// The width a control of `kind` needs at `dpi` beyond its caption's extent in its font.
int CaptionRoom(CaptionKind kind, UINT dpi);

// A single-line or multi-line edit's text as the edit lays it out in its own process: where each
// character starts (EM_POSFROMCHAR) and the formatting rectangle (EM_GETRECT).
struct EditLayout {
  std::vector<POINT> starts;  // one per character
  RECT format{};
};
std::optional<EditLayout> ReadEditLayout(HWND edit);
// The first character of `text` (laid out as `layout` has it) that does not stand where the text
// before it ends in `font`; nullopt when every one does, as when the edit measures in that font.
std::optional<std::size_t> FirstMisplacedCharacter(const EditLayout& layout, std::wstring_view text,
                                                   const MessageFont& font);

// The size a button needs for its caption as the button works it out in its own process
// (BCM_GETIDEALSIZE): its caption in its font, and around it what its kind draws.
std::optional<SIZE> IdealSize(HWND button);

// Buttons of one kind that measure their captions in `font` need as much more room than the first
// of them as their captions are wider in that font than the first's, whatever each kind draws
// around its caption. For each further button: the difference of the ideal widths and that of the
// captions' extents.
struct WidthStep {
  HWND button;
  std::optional<int> ideal;  // none when a button cannot tell its ideal size
  int text;
};
std::vector<WidthStep> IdealWidthSteps(const std::vector<HWND>& buttons, const MessageFont& font);

// The width a list view gives a text in its own font (LVM_GETSTRINGWIDTHW); nullopt when it
// cannot be asked.
std::optional<int> ListViewStringWidth(HWND list, std::wstring_view text);

// The window rectangle Windows suggests at `dpi` for a window with the style of `window` whose
// client area is `client_at96` at 96 DPI, with its top-left corner at `at`.
RECT SuggestedRect(HWND window, POINT at, SIZE client_at96, UINT dpi);
// Sends WM_DPICHANGED as Windows sends it when `window` comes to a monitor of `dpi`: the DPI on
// both axes in wParam, lParam pointing at the suggested rectangle in the window's process.
bool SendDpiChanged(HWND window, UINT dpi, const RECT& suggested);

// What a program's manifest must declare: the Windows versions it supports (Vista to 11), paths
// beyond MAX_PATH, and per-monitor DPI awareness (v2, else v1) with the older system-wide switch.
inline constexpr const char* kManifestDeclarations[] = {
    "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">",
    "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
    "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
    "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
    "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
    "PerMonitor</dpiAwareness>",
    // and what the manifests held before these
    "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
};

}  // namespace guitest
