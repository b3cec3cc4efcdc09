// The window layer on real windows in this process: routing of notifications through a group
// box, the exception boundary, per-control cursors and backgrounds, drops, close requests and
// posted calls, centring, the dialog frame, and the control wrappers
// (list view, progress bar, drop-down list) read back through the GUI driver as another process
// would read them.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <cmath>
#include <stdexcept>
#include <vector>

#include "make_drop.h"

#include "win32/app.h"
#include "win32/controls.h"
#include "win32/main_window.h"

namespace {

// Each fixture test gets a fresh TestWindow, shown on screen, with a group box that holds two
// buttons and an edit. A test clicks, sends or posts to it, and the overridden handlers record
// what arrived in public members that the test then reads. Sent messages take effect at once,
// while posted ones wait until ProcessPendingMessages reads the queue. The control wrappers are
// tested as extra children of the same window, and the dialog frame has a window class of its own.
constexpr int kGroup = 10;
constexpr int kButton = 11;
constexpr int kEdit = 12;
// OnCommand throws for this id, after recording the command.
constexpr int kThrowing = 13;

class TestWindow : public win32::MainWindow {
 public:
  // Builds from the outside in, since each control needs its parent's handle. After the first
  // failure the remaining steps are skipped and false is returned.
  bool Build() {
    win32::MainWindowSpec spec;
    spec.class_name = L"PoWin32TestWindow";
    spec.caption = L"Test window ü";
    spec.left = 40;
    spec.top = 30;
    spec.client_width = 300;
    spec.client_height = 200;
    spec.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (!Create(spec)) return false;
    bool ok = group.Create(Handle(), kGroup, L"Group", {5, 5, 290, 190});
    // The buttons and the edit send their notifications to the group box, their parent, so it has
    // to pass them on for OnCommand to see them.
    ok = ok && MakeContainer(group);
    // Places inside the group box count from its own corner: x = 10 here is 15 in the main window,
    // as the box itself stands at 5.
    ok = ok && button.Create(group.Handle(), kButton, L"Press", {10, 20, 80, 22});
    ok = ok && throwing.Create(group.Handle(), kThrowing, L"Throw", {100, 20, 80, 22});
    ok = ok && edit.Create(group.Handle(), kEdit, L"text", {10, 50, 120, 22});
    return ok;
  }

  win32::GroupBox group;
  win32::Button button;
  win32::Button throwing;
  win32::Edit edit;
  std::vector<std::pair<int, int>> commands;  // id, code
  std::vector<std::wstring> failures;
  std::vector<std::vector<std::wstring>> drops;
  std::vector<int> posted_calls;
  bool keep_open = false;  // the answer to a close request
  int close_requests = 0;

 protected:
  // Records first and throws afterwards, so a command whose handler fails is still in the list.
  // The message holds ü as UTF-8, which lets a test see that it is converted on its way to
  // OnHandlerFailure.
  void OnCommand(int id, int code, HWND) override {
    commands.emplace_back(id, code);
    if (id == kThrowing) throw std::runtime_error("broken handler \xC3\xBC");
  }
  void OnHandlerFailure(std::wstring_view what) override { failures.emplace_back(what); }
  void OnFilesDropped(const std::vector<std::wstring>& files) override { drops.push_back(files); }
  // Counts the request whatever the answer is; returning true lets the window close.
  bool OnCloseRequest() override {
    ++close_requests;
    return !keep_open;
  }
  void OnPostedCall(int id) override { posted_calls.push_back(id); }
  void OnDestroy() override {}
};

class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::LoadCommonControls();
    // If the window cannot be built, this fatal failure stops the test before its body uses a null
    // handle.
    ASSERT_TRUE(window_.Build());
    window_.Show(SW_SHOW);
  }
  TestWindow window_;
};

TEST_F(Win32Window, ClientAreaHasTheAskedSize) {
  const SIZE client = guitest::ClientSize(window_.Handle());
  EXPECT_EQ(client.cx, 300);
  EXPECT_EQ(client.cy, 200);
  // The asked size is that of the client area, but the asked place is that of the outer frame, so
  // the corner is read with GetWindowRect.
  RECT r{};
  GetWindowRect(window_.Handle(), &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(window_.Text(), L"Test window ü");
}

TEST_F(Win32Window, ClicksInsideAGroupBoxReachTheMainWindow) {
  EXPECT_NE(GetWindowLongPtrW(window_.group.Handle(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0)
      << "Tab goes through the group box's controls";
  window_.button.Click();
  ASSERT_EQ(window_.commands.size(), 1u);
  EXPECT_EQ(window_.commands[0], std::make_pair(kButton, static_cast<int>(BN_CLICKED)));
  // Still relative to the group box: the button is its child and was not moved to the main window.
  EXPECT_EQ(guitest::RectInParent(window_.button.Handle()).left, 10);
}

TEST_F(Win32Window, AnExceptionInAHandlerStopsAtTheWindowProcedure) {
  window_.throwing.Click();  // would end the test program if the exception escaped
  ASSERT_EQ(window_.failures.size(), 1u);
  // Searched for as a part, so the layer may put other words around the exception's own text.
  EXPECT_NE(window_.failures[0].find(L"broken handler ü"), std::wstring::npos);
  window_.button.Click();  // the window goes on working
  EXPECT_EQ(window_.commands.back().first, kButton);
}

TEST_F(Win32Window, PendingMessagesAreDispatchedAndAQuitIsLeftForTheLoop) {
  // Posts the command straight to the main window, as a click would report it, so that it waits in
  // the queue.
  const auto click = [this](int id, const win32::Window& control) {
    window_.Post(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control.Handle()));
  };
  click(kButton, window_.button);
  EXPECT_TRUE(win32::ProcessPendingMessages(window_.Handle()));
  ASSERT_EQ(window_.commands.size(), 1u);
  EXPECT_EQ(window_.commands[0], std::make_pair(kButton, static_cast<int>(BN_CLICKED)));

  // The messages before the quit are dispatched; the quit itself stays for the message loop.
  click(kEdit, window_.edit);
  // The system hands out WM_QUIT only after the posted messages ahead of it, so the edit's command
  // must still be dispatched.
  PostQuitMessage(7);
  EXPECT_FALSE(win32::ProcessPendingMessages(window_.Handle()));
  ASSERT_EQ(window_.commands.size(), 2u);
  EXPECT_EQ(window_.commands[1].first, kEdit);
  MSG msg{};
  // Takes the quit out of the queue and checks its exit code. Left there, it would end the message
  // handling of later tests on this thread.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_TRUE(win32::ProcessPendingMessages(window_.Handle())) << "nothing left: no quit";
}

TEST_F(Win32Window, DroppedFilesReachTheWindowInOrder) {
  // The names are not in alphabetical order, so a sorted list would fail.
  const std::vector<std::wstring> files = {L"C:\\fw\\second.shx", L"C:\\fw\\первый ü.shx"};
  window_.Send(WM_DROPFILES, reinterpret_cast<WPARAM>(wintest::MakeDrop(files, true)));
  ASSERT_EQ(window_.drops.size(), 1u);
  EXPECT_EQ(window_.drops[0], files);
}

TEST_F(Win32Window, ACloseRequestIsTheWindowsToRefuse) {
  window_.keep_open = true;
  window_.Send(WM_CLOSE);
  EXPECT_EQ(window_.close_requests, 1);
  ASSERT_NE(window_.Handle(), nullptr);
  EXPECT_TRUE(IsWindow(window_.Handle()));

  window_.keep_open = false;
  // Kept because Handle() is null once the window is destroyed, and IsWindow needs the old value.
  const HWND hwnd = window_.Handle();
  window_.PostClose();
  EXPECT_TRUE(IsWindow(hwnd)) << "posted: nothing happens before the queue is read";
  EXPECT_TRUE(win32::ProcessPendingMessages(hwnd));
  // The count goes on from the refused request, so the posted close asked exactly once more.
  EXPECT_EQ(window_.close_requests, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window_.Handle(), nullptr);
}

TEST_F(Win32Window, PostedCallsRunInOrderOnceTheQueueIsRead) {
  // 3 goes before 1, so the check tells posting order from numeric order.
  window_.PostCall(3);
  window_.PostCall(1);
  EXPECT_TRUE(window_.posted_calls.empty());
  EXPECT_TRUE(win32::ProcessPendingMessages(window_.Handle()));
  EXPECT_EQ(window_.posted_calls, (std::vector<int>{3, 1}));
}

TEST_F(Win32Window, CentringPutsTheWindowInTheMiddleOfTheScreenRoundingDown) {
  const int screen_width = GetSystemMetrics(SM_CXSCREEN);
  const int screen_height = GetSystemMetrics(SM_CYSCREEN);
  // An odd and an even size, and one larger than the screen. For the last the space left is
  // negative: -7 / 2.0 = -3.5 rounds down to -4, where integer division would give -3.
  const SIZE sizes[] = {{301, 201}, {300, 200}, {screen_width + 7, screen_height + 3}};
  for (const SIZE& size : sizes) {
    SCOPED_TRACE(size.cx);
    SetWindowPos(window_.Handle(), nullptr, 5, 5, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT before{};
    // The size is read back, not taken from the table, because the system may give a window
    // another size than the one asked for.
    GetWindowRect(window_.Handle(), &before);
    const int width = before.right - before.left;
    const int height = before.bottom - before.top;
    window_.CentreOnScreen();
    RECT after{};
    GetWindowRect(window_.Handle(), &after);
    EXPECT_EQ(after.left, static_cast<int>(std::floor((screen_width - width) / 2.0)));
    EXPECT_EQ(after.top, static_cast<int>(std::floor((screen_height - height) / 2.0)));
    EXPECT_EQ(after.right - after.left, width) << "the size stays";
    EXPECT_EQ(after.bottom - after.top, height);
  }
}

TEST_F(Win32Window, RegisteredBackgroundsAnswerTheControlsColourMessages) {
  window_.SetControlBackground(window_.edit.Handle(), COLOR_WINDOW);
  // The handler answers with a brush and also sets the background colour in the device context it
  // is given, so the test needs a real one to read that colour from.
  HDC dc = GetDC(window_.edit.Handle());
  const struct {
    // The messages go to the group box, so an answer also shows that it passes them on to the main
    // window, where the background is registered.
    HWND asked;  // the control's parent, as the control asks it
    UINT msg;
    HWND control;
    // System colour brushes are shared, so the handles can be compared directly, and nobody may
    // delete them.
    HBRUSH want;
  } cases[] = {
      {window_.group.Handle(), WM_CTLCOLOREDIT, window_.edit.Handle(), GetSysColorBrush(COLOR_WINDOW)},
      {window_.group.Handle(), WM_CTLCOLORSTATIC, window_.edit.Handle(), GetSysColorBrush(COLOR_WINDOW)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(c.asked, c.msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(c.control)));
    EXPECT_EQ(brush, c.want);
    EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
  }
  // Registering the same control again replaces its colour.
  window_.SetControlBackground(window_.edit.Handle(), COLOR_BTNFACE);
  const auto brush =
      reinterpret_cast<HBRUSH>(SendMessageW(window_.group.Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                            reinterpret_cast<LPARAM>(window_.edit.Handle())));
  EXPECT_EQ(brush, GetSysColorBrush(COLOR_BTNFACE));
  ReleaseDC(window_.edit.Handle(), dc);
}

TEST_F(Win32Window, RegisteredCursorsAreSetOverTheirControlsOnly) {
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);  // shared: the same handle as the layer's
  window_.SetControlCursor(window_.button.Handle(), win32::Cursor::Hand);
  // Starts from another cursor, so that finding the hand afterwards proves the message set it.
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  const LRESULT handled =
      SendMessageW(window_.group.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(window_.button.Handle()),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  // TRUE tells the system that the cursor is set and stops further handling, which would put the
  // control's own cursor back.
  EXPECT_EQ(handled, TRUE);
  EXPECT_EQ(GetCursor(), hand);
  // An unregistered control keeps its own cursor: the main window does not answer for it.
  const LRESULT other = SendMessageW(window_.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(window_.edit.Handle()),
                                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(other, FALSE);
}

TEST_F(Win32Window, ListViewWithCheckBoxesHoldsColumnsItemsAndTicks) {
  win32::ListView list;
  ASSERT_TRUE(list.Create(window_.Handle(), 20, {0, 0, 300, 150}));
  list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  list.SetBackground(COLOR_BTNFACE);
  // SetBackground has to set two colours: the list's own and the one behind its texts. With only
  // the first, each text would stand on a differently coloured patch.
  EXPECT_EQ(static_cast<COLORREF>(list.Send(LVM_GETBKCOLOR)), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(static_cast<COLORREF>(list.Send(LVM_GETTEXTBKCOLOR)), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(static_cast<DWORD>(list.Send(LVM_GETEXTENDEDLISTVIEWSTYLE)) & (LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT),
            static_cast<DWORD>(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT));
  EXPECT_EQ(list.InsertColumn(0, L"Name", 100), 0);
  EXPECT_EQ(list.InsertColumn(1, L"Start", 80), 1);
  const struct {
    const wchar_t* name;
    const wchar_t* start;
    bool ticked;
  } rows[] = {{L"CG1", L"10000000", true}, {L"CG2 ü", L"20000000", false}, {L"CG3", L"30000000", true}};
  // Drawing is off while the rows go in and has to be turned on again, or the list would not
  // repaint.
  list.SetRedraw(false);
  for (int i = 0; i < 3; ++i) {
    // The returned index must be the one asked for, since the text and tick calls below address
    // the row by it.
    ASSERT_EQ(list.InsertItem(i, rows[i].name), i);
    EXPECT_TRUE(list.SetItemText(i, 1, rows[i].start));
    list.SetItemChecked(i, rows[i].ticked);
  }
  list.SetRedraw(true);
  ASSERT_EQ(list.ItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.ItemText(i, 0), rows[i].name);
    EXPECT_EQ(list.ItemText(i, 1), rows[i].start);
    EXPECT_EQ(list.ItemChecked(i), rows[i].ticked);
  }
  // Read as another process reads it, through a buffer in the list's process.
  const auto read = guitest::ReadListView(list.Handle(), 2);
  ASSERT_EQ(read.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[static_cast<std::size_t>(i)].cells, (std::vector<std::wstring>{rows[i].name, rows[i].start}));
    EXPECT_EQ(read[static_cast<std::size_t>(i)].checked, rows[i].ticked);
  }
  EXPECT_EQ(guitest::ListViewColumns(list.Handle()), (std::vector<std::wstring>{L"Name", L"Start"}));
  // Long enough to show a text cut off by a short fixed buffer when it is read back.
  const std::wstring long_text(700, L'x');
  EXPECT_TRUE(list.SetItemText(1, 1, long_text));
  EXPECT_EQ(list.ItemText(1, 1), long_text);
  list.SetItemChecked(0, false);
  EXPECT_FALSE(list.ItemChecked(0));
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.ItemCount(), 0);
}

TEST_F(Win32Window, ProgressBarTakesA32BitRange) {
  win32::ProgressBar bar;
  ASSERT_TRUE(bar.Create(window_.Handle(), 21, {0, 170, 300, 20}));
  // The older range message packs both limits into 16 bits each, where 3000000 would turn into
  // 50880.
  bar.SetRange(0, 3000000);
  const struct {
    int set;
    // Positions outside the range stop at its ends: 4000000 reads back as 3000000, and -5 as 0.
    int want;
  } steps[] = {{0, 0}, {1500000, 1500000}, {3000000, 3000000}, {4000000, 3000000}, {-5, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.set);
    bar.SetPosition(s.set);
    EXPECT_EQ(bar.Position(), s.want);
  }
}

TEST_F(Win32Window, DropDownListKeepsInsertionOrder) {
  win32::ComboBox box;
  // The height of a drop-down list includes its opened part, so 200 leaves room for the items.
  ASSERT_TRUE(box.Create(window_.group.Handle(), 22, {10, 80, 150, 200}));
  EXPECT_EQ(box.InsertString(0, L"Zeta"), 0);
  // Inserting at 0 again pushes Zeta to 1. AddString then appends at 2, whereas a sorted list
  // would put Mid ü between the two.
  EXPECT_EQ(box.InsertString(0, L"Alpha"), 0);
  EXPECT_EQ(box.AddString(L"Mid ü"), 2);
  EXPECT_EQ(guitest::ComboItems(box.Handle()), (std::vector<std::wstring>{L"Alpha", L"Zeta", L"Mid ü"}));
  EXPECT_EQ(box.ItemText(2), L"Mid ü");
  // Adding items selects none of them, and CB_ERR stands for no selection.
  EXPECT_EQ(box.Selection(), CB_ERR);
  box.SetSelection(1);
  EXPECT_EQ(box.Text(), L"Zeta");
  guitest::SelectComboItem(box.Handle(), 2);  // as a user's pick: the main window hears it
  EXPECT_EQ(window_.commands.back(), std::make_pair(22, static_cast<int>(CBN_SELCHANGE)));
  box.ResetContent();
  EXPECT_EQ(box.Count(), 0);
}

TEST_F(Win32Window, LabelSizedToItsTextGrowsWithTheText) {
  win32::Label shorter;
  win32::Label longer;
  // Created with no width or height, so the size measured below comes from SizeToText alone.
  ASSERT_TRUE(shorter.Create(window_.group.Handle(), 23, L"Type", {10, 120, 0, 0}));
  ASSERT_TRUE(longer.Create(window_.group.Handle(), 24, L"Model or Platform", {10, 140, 0, 0}));
  shorter.SizeToText();
  longer.SizeToText();
  const RECT a = guitest::RectInParent(shorter.Handle());
  const RECT b = guitest::RectInParent(longer.Handle());
  EXPECT_EQ(a.left, 10);
  EXPECT_EQ(a.top, 120);
  EXPECT_GT(a.right - a.left, 0);
  EXPECT_GT(b.right - b.left, a.right - a.left);
  // Both are one line in the same font, so only the width may differ.
  EXPECT_EQ(a.bottom - a.top, b.bottom - b.top);
}

// A window made from DialogFrameSpec, with the place and size its caller gives.
class DialogFrameWindow : public win32::MainWindow {
 public:
  bool Build() {
    // The styles come from DialogFrameSpec; the lines below fill in only the names, place and
    // size.
    win32::MainWindowSpec spec = win32::DialogFrameSpec();
    spec.class_name = L"PoWin32DialogFrameWindow";
    spec.caption = L"Dialog frame";
    spec.left = 60;
    spec.top = 50;
    spec.client_width = 200;
    spec.client_height = 100;
    return Create(spec);
  }

 protected:
  void OnDestroy() override {}
};

TEST(Win32DialogFrame, HasNoIconNoSizingBorderAndNoMinimizeOrMaximizeBox) {
  DialogFrameWindow window;
  ASSERT_TRUE(window.Build());
  const HWND hwnd = window.Handle();
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU));
  // The mask picks out the bits that must be absent, so other style bits do not matter here.
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  EXPECT_EQ(ex_style & (WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT),
            static_cast<DWORD>(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT));
  for (const WPARAM which : {ICON_SMALL, ICON_BIG}) {
    SCOPED_TRACE(which);
    EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, which, 0), 0);
  }
  // A window class names a system colour as its background by the colour's index plus one, because
  // index 0 would otherwise look like no brush.
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  const SIZE client = guitest::ClientSize(hwnd);
  // The asked figures are for 96 DPI, so the client area is compared after scaling to the window's
  // DPI.
  EXPECT_EQ(client.cx, window.Scaled(200));
  EXPECT_EQ(client.cy, window.Scaled(100));
  EXPECT_NE(window.ControlFont(), nullptr) << "the controls' font is made with the window";
}

// A name that is not there gives an empty result and no exception, so callers can test for it with
// empty().
TEST(Win32Resources, MissingResourceGivesNoBytes) { EXPECT_TRUE(win32::OwnResource(L"NO_SUCH_RESOURCE").empty()); }

}  // namespace
