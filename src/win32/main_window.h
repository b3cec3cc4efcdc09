// A program's main window: one static window procedure finds the object (stored at WM_NCCREATE)
// and calls its members. WM_COMMAND and WM_NOTIFY go to OnCommand/OnNotify with the sending
// control; a container control such as a group box is made to pass its children's notifications
// (and context-menu requests) on with ForwardChildMessages. Per-control cursors and background
// colours are kept here. Files dropped on the window go to OnFilesDropped, a close request
// (WM_CLOSE) to OnCloseRequest, and a call the window posted to itself with PostCall to
// OnPostedCall.
//
// The window has the DPI of its monitor: its place, size and layout are given at 96 DPI and scaled
// to that DPI (win32/dpi.h). On WM_DPICHANGED (the window moved to a monitor of another DPI, or
// the user changed the scale) it takes the rectangle Windows suggests and OnDpiChanged lays the
// controls out again.
//
// No exception leaves a window procedure: one that escapes a handler is caught at the boundary
// and shown in an error box owned by the window; the message then counts as handled.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win32/dpi.h"
#include "win32/window.h"

namespace win32 {

// Positions and sizes at 96 DPI.
struct MainWindowSpec {
  const wchar_t* class_name = L"";
  std::wstring caption;
  int left = CW_USEDEFAULT;  // on the screen
  int top = CW_USEDEFAULT;
  int client_width = 0;  // the window grows by its frame so that the client area has this size
  int client_height = 0;
  DWORD style = WS_OVERLAPPEDWINDOW;
  DWORD ex_style = 0;
  int background = COLOR_BTNFACE;  // system colour index of the client area
  HICON icon = nullptr;            // nullptr: no icon of its own
  bool clear_icons = false;        // once made, the window's small and big icons are removed
};

// The system's shared cursors that a control may show.
enum class Cursor { Arrow, Hand };

// A main window framed as a dialog: a caption with the system menu, no minimize or maximize box,
// no sizing border, the button face behind the controls, and no icon (the modal dialog frame
// leaves the caption without one, and the window's icons are cleared once it is made). Tab and
// the arrows move between the controls, those inside containers included. The class, caption,
// place and size are the caller's to fill in.
MainWindowSpec DialogFrameSpec();

class MainWindow : public Window {
 public:
  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  virtual ~MainWindow();

  // Registers the class (once per class name) and creates the window, not yet shown, at the DPI
  // of the monitor at the place asked for.
  bool Create(const MainWindowSpec& spec);

  // Moves the window, size unchanged, to the middle of the primary screen; a window larger than
  // the screen overhangs it equally on both sides (the odd pixel to the left and top).
  void CentreOnScreen() const;

  // Asks the window to close, as its close box does, once the messages before are handled.
  void PostClose() const { Post(WM_CLOSE); }
  // Has OnPostedCall(id) run once the messages before are handled (WM_APP, the layer's own).
  void PostCall(int id) const { Post(kPostedCall, static_cast<WPARAM>(id)); }

  // Destroys the window now, while the object that handles its messages is still whole (a derived
  // window calls it from its own destructor); nothing when there is no window.
  void Destroy();

  // The window's DPI, and a position or size given at 96 DPI scaled to it.
  UINT Dpi() const { return dpi_; }
  int Scaled(int px96) const;

  // The window's keyboard shortcuts: each key sends WM_COMMAND with its id and code 1, as an
  // accelerator does, from the message loop (RunMessageLoop). The table is owned by the window.
  bool SetAccelerators(std::span<const ACCEL> keys);
  HACCEL Accelerators() const { return accelerators_; }

  // The controls' font: the system's message font at the window's DPI, made by Create and owned
  // by the window (nullptr when the system gives none).
  HFONT ControlFont() const { return font_.Handle(); }
  // Lays the controls out at the window's DPI: the control font is made anew for Dpi() and each
  // control moved to its place scaled to Dpi() in that font (PlaceControls). The font before is
  // deleted once no control uses it; when no font can be made the controls keep theirs.
  void LayOutControls(std::span<const Placement> placements);

  // Makes `container` pass the WM_COMMAND, WM_NOTIFY, WM_CONTEXTMENU, WM_CTLCOLOR* and
  // WM_SETCURSOR messages of its children on to this window, which a group box would otherwise
  // keep to itself (or, for WM_CONTEXTMENU, pass on as its own).
  bool ForwardChildMessages(HWND container);
  // Makes a group box the container of the controls made inside it: Tab and the arrows go through
  // its children (WS_EX_CONTROLPARENT), and it forwards their messages (ForwardChildMessages).
  bool MakeContainer(const Window& container);
  // The cursor shown over `control`.
  void SetControlCursor(HWND control, Cursor cursor);
  // The background of `control`, a system colour index such as COLOR_WINDOW.
  void SetControlBackground(HWND control, int system_colour) { backgrounds_[control] = system_colour; }

 protected:
  // Called with the control's id, the notification code and the control.
  virtual void OnCommand(int /*id*/, int /*code*/, HWND /*control*/) {}
  virtual LRESULT OnNotify(const NMHDR& /*header*/) { return 0; }
  // Called once the window is being destroyed; the default ends the message loop.
  virtual void OnDestroy() { PostQuitMessage(0); }
  // Called when the window's DPI has changed (Dpi() tells the new one), before the window takes
  // its new rectangle: the controls are laid out again for that DPI.
  virtual void OnDpiChanged() {}
  // The files of a drop on the window (see AcceptDroppedFiles), in the order given; the drop is
  // finished before the call.
  virtual void OnFilesDropped(const std::vector<std::wstring>& /*files*/) {}
  // The user (or PostClose) asks the window to close: true lets it be destroyed, false keeps it.
  virtual bool OnCloseRequest() { return true; }
  // What PostCall(id) asked for.
  virtual void OnPostedCall(int /*id*/) {}
  // Any other message; return true when handled, with `result` set.
  virtual bool OnMessage(UINT /*msg*/, WPARAM /*wp*/, LPARAM /*lp*/, LRESULT& /*result*/) { return false; }
  // Shows what escaped a handler; the default is an error box owned by this window.
  virtual void OnHandlerFailure(std::wstring_view what);

 private:
  static constexpr UINT kPostedCall = WM_APP;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK ForwardingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  // WM_SETCURSOR and WM_CTLCOLOR* for the controls registered above; false for any other.
  bool HandleLook(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void ReportFailure(const char* what) noexcept;
  // WM_DPICHANGED: `dpi` from its wParam, `suggested` its lParam.
  void ChangeDpi(UINT dpi, const RECT& suggested);

  std::unordered_map<HWND, HCURSOR> cursors_;  // cursors not owned (shared system cursors)
  std::unordered_map<HWND, int> backgrounds_;
  UINT dpi_ = kLayoutDpi;
  win32::Font font_;               // the controls' font, for dpi_
  HACCEL accelerators_ = nullptr;  // owned
};

}  // namespace win32
