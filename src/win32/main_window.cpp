/*
 * Turns window messages into calls on an object's virtual members. Create passes `this` through
 * CreateWindowExW, WindowProc keeps it in the window's user data from WM_NCCREATE on, and
 * HandleMessage then tries its own cases, HandleLook, OnMessage and DefWindowProcW in that order.
 * Containers subclassed with ForwardingProc feed their children's messages into the same path.
 * WindowProc sets hwnd_ at WM_NCCREATE and clears it at WM_NCDESTROY, so a null hwnd_ tells the
 * other members that there is no window to act on.
 */
#include "win32/main_window.h"

#include <commctrl.h>

#include <exception>
#include <vector>

#include "win32/dpi.h"
#include "win32/shell.h"
#include "win32/text.h"

namespace win32 {

MainWindowSpec DialogFrameSpec() {
  MainWindowSpec spec;
  // Assigned, not added to the default: WS_OVERLAPPEDWINDOW would bring the sizing border and the
  // minimize and maximize boxes.
  spec.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  spec.ex_style = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;
  spec.background = COLOR_BTNFACE;
  spec.icon = nullptr;
  spec.clear_icons = true;
  return spec;
}

// By now the derived part of the object is gone, so the user data is cleared first: the messages
// DestroyWindow sends then go to DefWindowProcW, and OnDestroy does not run from here. After an
// earlier Destroy, hwnd_ is already null and only the table is left to free.
MainWindow::~MainWindow() {
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
}

// The new table is made before the old one is freed, so a failure leaves the previous shortcuts
// working. After a success, a handle taken earlier from Accelerators() is no longer valid.
bool MainWindow::SetAccelerators(std::span<const ACCEL> keys) {
  std::vector<ACCEL> table(keys.begin(), keys.end());
  HACCEL made = CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
  if (made == nullptr) return false;
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
  accelerators_ = made;
  return true;
}

// WM_NCDESTROY arrives inside DestroyWindow and clears hwnd_, so a second call does nothing.
void MainWindow::Destroy() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool MainWindow::Create(const MainWindowSpec& spec) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A class already registered under this name is used as it stands: the background and icon of
  // `spec` count only at the first registration.
  if (!GetClassInfoExW(instance, spec.class_name, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour index plus one in place of a brush; the one keeps index 0 from
    // reading as no brush. COLOR_BTNFACE, 15, is passed as 16.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(spec.background + 1));
    wc.hIcon = spec.icon;
    wc.hIconSm = spec.icon;
    wc.lpszClassName = spec.class_name;
    if (RegisterClassExW(&wc) == 0) return false;
  }
  // The window's place and size at a DPI: the figures given at 96 DPI scaled, the frame of that
  // DPI added.
  const bool default_place = spec.left == CW_USEDEFAULT;
  auto place = [&spec, default_place](UINT dpi) {
    RECT frame{0, 0, Scale(spec.client_width, dpi), Scale(spec.client_height, dpi)};
    AdjustWindowRectForDpi(frame, spec.style, spec.ex_style, dpi);
    return Geometry{default_place ? CW_USEDEFAULT : Scale(spec.left, dpi), default_place ? 0 : Scale(spec.top, dpi),
                    frame.right - frame.left, frame.bottom - frame.top};
  };
  dpi_ = DpiAt(default_place ? POINT{0, 0} : POINT{spec.left, spec.top});
  Geometry g = place(dpi_);
  // WindowProc runs during this call and sets hwnd_, so handlers of the creation messages see dpi_
  // as estimated above and font_ not yet made for this window.
  HWND hwnd = CreateWindowExW(spec.ex_style, spec.class_name, spec.caption.c_str(), spec.style, g.left, g.top, g.width,
                              g.height, nullptr, nullptr, instance, this);
  if (hwnd == nullptr) return false;
  // Windows may have put it on a monitor of another DPI than the one at the place asked for.
  if (const UINT actual = DpiOf(hwnd); actual != dpi_) {
    dpi_ = actual;
    g = place(dpi_);
    // With a default place g.left is still the CW_USEDEFAULT marker, which SetWindowPos would take
    // as a coordinate; SWP_NOMOVE keeps the place Windows chose.
    SetWindowPos(hwnd, nullptr, g.left, g.top, g.width, g.height,
                 SWP_NOZORDER | SWP_NOACTIVATE | (default_place ? SWP_NOMOVE : 0));
  }
  font_ = CreateMessageFont(dpi_);
  if (spec.clear_icons) {
    Send(WM_SETICON, ICON_SMALL, 0);
    Send(WM_SETICON, ICON_BIG, 0);
  }
  return true;
}

int MainWindow::Scaled(int px96) const { return Scale(px96, dpi_); }

void MainWindow::LayOutControls(std::span<const Placement> placements) {
  // Qualified because plain Font would name the member function Window::Font here.
  win32::Font font = CreateMessageFont(dpi_);
  PlaceControls(placements, dpi_, font.Handle());
  if (font) font_ = std::move(font);  // the font before goes once no control uses it
}

// dpi_ changes first, so that Dpi(), Scaled and LayOutControls already use the new value inside
// OnDpiChanged.
void MainWindow::ChangeDpi(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  OnDpiChanged();
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // A group box does not erase behind the controls that moved out of it: repaint the whole window.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// The subclass holds a bare pointer to this object, which must therefore outlive the container.
// Calling again for the same container only renews that pointer, as procedure and id are the same.
bool MainWindow::ForwardChildMessages(HWND container) {
  return SetWindowSubclass(container, ForwardingProc, 1, reinterpret_cast<DWORD_PTR>(this)) != 0;
}

void MainWindow::SetControlCursor(HWND control, Cursor cursor) {
  cursors_[control] = LoadCursorW(nullptr, cursor == Cursor::Hand ? IDC_HAND : IDC_ARROW);
}

namespace {

// Halves rounding towards minus infinity, so that a window larger than the screen is centred too.
int HalfDown(int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); }

}  // namespace

// On a 1920 by 1080 screen, a window 801 wide leaves 1119 pixels: 559 to the left, 560 to the
// right. One 1101 high gives -21, which HalfDown makes -11: 11 pixels overhang at the top, 10 at
// the bottom.
void MainWindow::CentreOnScreen() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  const int left = HalfDown(GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left));
  const int top = HalfDown(GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top));
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool MainWindow::MakeContainer(const Window& container) {
  const HWND hwnd = container.Handle();
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  return ForwardChildMessages(hwnd);
}

void MainWindow::OnHandlerFailure(std::wstring_view what) {
  const std::wstring text = L"The command failed: " + std::wstring(what);
  // The box runs its own message loop, so this window's handlers can be called again before it
  // returns.
  MessageBoxW(hwnd_, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
}

// Converting the text or an overridden OnHandlerFailure may itself throw; the fallback uses a
// literal, so it builds no string.
void MainWindow::ReportFailure(const char* what) noexcept {
  try {
    OnHandlerFailure(Utf8ToWide(what));
  } catch (...) {
    MessageBoxW(hwnd_, L"The command failed.", nullptr, MB_OK | MB_ICONERROR);
  }
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableNonClientScaling(hwnd);
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Null for messages that come before WM_NCCREATE, as WM_GETMINMAXINFO can, and once the
  // destructor has cleared the slot.
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  // The last message a window gets; it bypasses HandleMessage, so OnMessage does not see it.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  try {
    return self->HandleMessage(msg, wp, lp);
  } catch (const std::exception& e) {
    self->ReportFailure(e.what());
  } catch (...) {
    self->ReportFailure("unknown exception");
  }
  // Windows reads this 0 by message: after a throw in WM_CREATE creation goes on, after one in
  // WM_NCCREATE it fails.
  return 0;
}

LRESULT CALLBACK MainWindow::ForwardingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<MainWindow*>(data);
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CONTEXTMENU:  // as it came, naming the child clicked (Wine's default names the container)
      // Sent through WindowProc, so a handler's exception is caught there and the result of
      // OnNotify gets back to the child.
      if (self->hwnd_ != nullptr) return SendMessageW(self->hwnd_, msg, wp, lp);
      break;
    case WM_SETCURSOR:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
      // Only what this window registered; the container's own defaults otherwise.
      LRESULT result = 0;
      // The control is in wParam for WM_SETCURSOR and in lParam for the colour messages. A zero
      // result means that HandleLook left an unregistered child's cursor alone, so the container's
      // own procedure must still run.
      if (self->hwnd_ != nullptr && reinterpret_cast<HWND>(msg == WM_SETCURSOR ? wp : lp) != hwnd &&
          self->HandleLook(msg, wp, lp, result) && result != 0) {
        return result;
      }
      break;
    }
    // A subclass has to be removed before its window is gone; the message then still goes on to
    // the container.
    case WM_NCDESTROY: RemoveWindowSubclass(hwnd, ForwardingProc, id); break;
    default: break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

bool MainWindow::HandleLook(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_SETCURSOR) {
    const auto it = cursors_.find(reinterpret_cast<HWND>(wp));
    // Only over the client area: on a control's border or scroll bar the usual cursor stays.
    if (it != cursors_.end() && LOWORD(lp) == HTCLIENT) {
      SetCursor(it->second);
      result = TRUE;
      return true;
    }
    // A child's own cursor (the edit's I-beam) stays unless the child is registered above.
    if (reinterpret_cast<HWND>(wp) != hwnd_) {
      // FALSE tells the child's default procedure that its parent set no cursor, so it goes on to
      // set its own.
      result = FALSE;
      return true;
    }
    return false;
  }
  if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORLISTBOX || msg == WM_CTLCOLORBTN) {
    const auto it = backgrounds_.find(reinterpret_cast<HWND>(lp));
    if (it == backgrounds_.end()) return false;
    // The background colour fills behind the letters and the brush fills the rest, so both come
    // from the same index. The system owns the brush; it must not be deleted.
    SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(it->second));
    result = reinterpret_cast<LRESULT>(GetSysColorBrush(it->second));
    return true;
  }
  return false;
}

LRESULT MainWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  switch (msg) {
    // A menu item or an accelerator sends no control, so OnCommand gets a null HWND for these.
    case WM_COMMAND: OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp)); return 0;
    case WM_NOTIFY: return OnNotify(*reinterpret_cast<const NMHDR*>(lp));
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_DROPFILES: OnFilesDropped(TakeDroppedFiles(reinterpret_cast<HDROP>(wp))); return 0;
    case WM_CLOSE:
      if (!OnCloseRequest()) return 0;
      break;  // destroyed by DefWindowProc
    case kPostedCall: OnPostedCall(static_cast<int>(wp)); return 0;
    case WM_DPICHANGED:
      // The new DPI is the same on both axes; a message without a DPI or a rectangle is not one
      // that Windows sends, and changes nothing.
      if (LOWORD(wp) != 0 && lp != 0) {
        ChangeDpi(LOWORD(wp), *reinterpret_cast<const RECT*>(lp));
        return 0;
      }
      break;
    default: break;
  }
  // Looks registered for a control come before OnMessage, so a derived window cannot override them
  // there.
  if (HandleLook(msg, wp, lp, result)) return result;
  if (OnMessage(msg, wp, lp, result)) return result;
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace win32
