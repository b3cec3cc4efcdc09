/*
 * Drives a copy of Ostrel.exe from outside, with window messages and simulated mouse and keys, and
 * reads back what its windows show. Start() makes the copy if need be, runs it and finds the main
 * window; the control getters and the free functions all work from that handle, so it has to
 * succeed first. Actions that bring up a box follow one pattern: post the click, wait for the
 * dialog owned by the main window, read and answer it, wait for it to close. Structures for
 * list-view and tooltip messages are placed in the program's own memory, because their pointers
 * mean nothing across processes.
 */
#include "ostrel_app.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "control_ids.h"
#include "dpi_steps.h"

namespace ostreltest {

using namespace guitest;

fs::path OstrelExe() { return ProgramsUnderTest() / L"Ostrel.exe"; }

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::vector<std::wstring> FolderNames(const fs::path& folder) { return NamesIn(folder); }

// ---- The program

Ostrel::~Ostrel() {
  if (process_.Running()) {
    // Whatever box is still up goes first, then the window.
    for (int i = 0; i < 5; ++i) {
      HWND box = main_ != nullptr ? FindDialog(process_.Id(), main_) : nullptr;
      if (box == nullptr) break;
      PostMessageW(box, WM_CLOSE, 0, 0);
      WaitForClosed(box, std::chrono::milliseconds(2000));
    }
    Close();
  }
  // Ends a program that did not react to the close. Windows does not delete the file of a running
  // program, so this has to come before folder_ is destroyed.
  process_.Terminate();
}

::testing::AssertionResult Ostrel::Prepare() {
  // Each call makes a new folder in place of the last one. Folder() dereferences this pointer, so
  // it may be used only after this line has run.
  folder_ = std::make_unique<TempFolder>();
  std::error_code ec;
  fs::copy_file(OstrelExe(), Folder() / L"Ostrel.exe", ec);
  if (ec) return ::testing::AssertionFailure() << "cannot copy " << OstrelExe() << ": " << ec.message();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Ostrel::Start(const std::vector<std::wstring>& args) {
  // A folder that the test has already prepared is kept, with the files put in it.
  if (!folder_) {
    if (auto prepared = Prepare(); !prepared) return prepared;
  }
  std::wstring error;
  if (!process_.Start(Folder() / L"Ostrel.exe", Folder(), error, args)) {
    return ::testing::AssertionFailure() << "cannot start Ostrel.exe: " << Narrow(error);
  }
  // The main window is the top-level window without an owner, so a box that belongs to another
  // window is not taken for it.
  main_ = WaitForTopLevel(process_.Id(), [](HWND hwnd) { return GetWindow(hwnd, GW_OWNER) == nullptr; });
  if (main_ == nullptr) return ::testing::AssertionFailure() << "Ostrel.exe showed no window";
  return ::testing::AssertionSuccess();
}

HWND Ostrel::ShxGroup() const { return ChildById(main_, ostrel::ids::kShxGroup); }
HWND Ostrel::CodeGroup() const { return ChildById(main_, ostrel::ids::kCodeGroup); }
HWND Ostrel::LowerGroup() const { return ChildById(main_, ostrel::ids::kLowerGroup); }
// The controls sit inside group boxes, not directly in the main window, so each is looked up in
// its group. The handles are not cached.
HWND Ostrel::FileName() const { return ChildById(ShxGroup(), ostrel::ids::kFileName); }
HWND Ostrel::OpenButton() const { return ChildById(ShxGroup(), ostrel::ids::kOpen); }
HWND Ostrel::List() const { return ChildById(CodeGroup(), ostrel::ids::kList); }
HWND Ostrel::Status() const { return ChildById(LowerGroup(), ostrel::ids::kStatus); }
HWND Ostrel::ExtractButton() const { return ChildById(LowerGroup(), ostrel::ids::kExtract); }
HWND Ostrel::AboutButton() const { return ChildById(LowerGroup(), ostrel::ids::kAbout); }
HWND Ostrel::Progress() const { return ChildById(LowerGroup(), ostrel::ids::kProgress); }

// When the window is already gone this only waits for the process. An empty result means that it
// did not end in time.
std::optional<DWORD> Ostrel::Close() {
  if (main_ != nullptr && IsWindow(main_)) PostMessageW(main_, WM_CLOSE, 0, 0);
  return process_.WaitForExit();
}

// ---- Dialogs and boxes

HWND WaitForOwnedDialog(const Ostrel& app) { return WaitForDialog(app.Pid(), app.Main()); }

::testing::AssertionResult ChooseInOpenDialog(HWND dialog, const fs::path& file, std::optional<int> filter) {
  if (dialog == nullptr) return ::testing::AssertionFailure() << "no open dialog";
  if (filter) {
    // cmb1 is the identifier that the common file dialogs give their file-type list.
    HWND types = GetDlgItem(dialog, cmb1);
    if (types == nullptr) return ::testing::AssertionFailure() << "the open dialog has no file-type list";
    // What a pick in the opened list sends: the selection moves, then the list closes on it.
    SelectComboItem(types, *filter);
    // Moving the selection by message does not notify the dialog, so the notification is sent by
    // hand. It is sent, not posted: the dialog has handled the filter before the file name is
    // entered.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IdOf(types), CBN_SELENDOK), reinterpret_cast<LPARAM>(types));
  }
  if (!AnswerFileDialog(dialog, file)) return ::testing::AssertionFailure() << "cannot answer the open dialog";
  if (!WaitForClosed(dialog)) return ::testing::AssertionFailure() << "the open dialog stayed open";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult OpenThroughDialog(const Ostrel& app, const fs::path& file, std::optional<int> filter,
                                             std::optional<MessageBoxView>* warning) {
  // Posted, since the dialog is modal: a sent click would not return until the dialog was closed
  // again.
  PostClick(app.OpenButton());
  HWND dialog = WaitForOwnedDialog(app);
  if (dialog == nullptr) return ::testing::AssertionFailure() << "the open button showed no dialog";
  auto chosen = ChooseInOpenDialog(dialog, file, filter);
  if (!chosen) return chosen;
  auto taken = TakeOpenWarning(app);
  // Also overwritten when no warning came, so a value from an earlier open does not linger.
  if (warning != nullptr) *warning = std::move(taken);
  return ::testing::AssertionSuccess();
}

bool IsCheckBox(const MessageBoxView& view) { return view.title == kCaption; }

std::optional<MessageBoxView> TakeOpenWarning(const Ostrel& app) {
  // The listing and the check of a small superfile run in one go on the window's thread: the
  // round trip is answered once they are over, by the message loop or by the warning's own.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(kWaitLimit.count()), &ignored);
  HWND box = FindDialog(app.Pid(), app.Main(), false);
  // The box can be found while it is still hidden, so its showing is awaited before it is read.
  if (box == nullptr || !WaitUntil([box] { return IsVisible(box); })) return std::nullopt;
  const auto view = ReadBox(box);
  // A box with another title is not answered here; the caller finds it still open.
  if (!view || !IsCheckBox(*view)) return std::nullopt;
  return AnswerMessageBox(box);
}

std::optional<MessageBoxView> ReadBox(HWND box) {
  auto view = ReadMessageBox(box);
  // A box without an icon may still hold the icon's static, hidden.
  if (view && view->icon != nullptr && (!IsVisible(view->icon) || SendMessageW(view->icon, STM_GETICON, 0, 0) == 0)) {
    view->icon = nullptr;
  }
  return view;
}

// The view is read before the press, as nothing can be read from a closed box. Its icon handle is
// dead by the time it is returned and only tells whether an icon showed. A box that does not close
// gives nullopt, even though it was read.
std::optional<MessageBoxView> AnswerMessageBox(HWND box) {
  auto view = ReadBox(box);
  if (!view) return std::nullopt;
  PressDialogButton(box, IDOK);
  if (!WaitForClosed(box)) return std::nullopt;
  return view;
}

std::optional<DWORD> WaitForExitAnsweringBoxes(Ostrel& app, std::vector<std::wstring>& boxes_seen) {
  std::optional<DWORD> code;
  WaitUntil([&] {
    // A wait of zero only polls, so boxes can be answered between two looks at the process. A box
    // that could not be read or closed is tried again in the next round.
    code = app.Process().WaitForExit(std::chrono::milliseconds(0));
    if (code) return true;
    if (HWND box = FindDialog(app.Pid(), app.Main())) {
      if (const auto view = AnswerMessageBox(box)) boxes_seen.push_back(view->title + L": " + view->text);
    }
    return false;
  });
  return code;
}

::testing::AssertionResult WaitForNoDialog(const Ostrel& app) {
  // Both are needed: a modal box disables its owner, and the window takes input again only once it
  // is re-enabled.
  const bool ok = WaitUntil([&] { return FindDialog(app.Pid(), app.Main()) == nullptr && IsEnabled(app.Main()); });
  if (!ok) return ::testing::AssertionFailure() << "a box stays open over the window";
  // A round trip through the window's thread: whatever it was doing before has been done.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
  return ::testing::AssertionSuccess();
}

// ---- The list view of another process

namespace {

// Memory in the program's process for a structure that a list-view message fills or reads.
class Remote {
 public:
  // The process handle is declared first because the allocation uses it. If either step fails,
  // data_ stays null and the object tests false, which callers check before they use it.
  Remote(HWND window, std::size_t size)
      : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, ProcessOf(window))),
        data_(process_ != nullptr ? VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE) : nullptr) {}
  ~Remote() {
    if (data_ != nullptr) VirtualFreeEx(process_, data_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  // An address in the other process: it goes into messages and structures, and must not be
  // dereferenced here.
  LPARAM At(std::size_t offset = 0) const { return reinterpret_cast<LPARAM>(static_cast<char*>(data_) + offset); }
  // Copies the bytes as this process lays them out, so both processes need the same pointer size
  // for structures that hold pointers. The caller keeps offset plus size within the allocation.
  template <class T>
  bool Put(const T& value, std::size_t offset = 0) const {
    return WriteProcessMemory(process_, static_cast<char*>(data_) + offset, &value, sizeof value, nullptr) != 0;
  }
  template <class T>
  bool Get(T& value, std::size_t offset = 0) const {
    return ReadProcessMemory(process_, static_cast<char*>(data_) + offset, &value, sizeof value, nullptr) != 0;
  }

 private:
  HANDLE process_;
  void* data_;
};

}  // namespace

std::vector<ListViewRow> Rows(const Ostrel& app) { return ReadListView(app.List(), kColumns); }

void KeepCheckScreenshots(const Ostrel& app, const fs::path& cut, unsigned dpi) {
  const std::wstring at = std::to_wstring(dpi) + L"dpi";
  PostClick(app.OpenButton());
  ASSERT_TRUE(ChooseInOpenDialog(WaitForOwnedDialog(app), cut));
  HWND box = WaitForOwnedDialog(app);
  ASSERT_NE(box, nullptr) << "no warning";
  // Gives the box time to come to the front for the picture; the result is not checked, so a miss
  // does not fail the test.
  WaitUntil([box] { return GetForegroundWindow() == box; }, std::chrono::milliseconds(3000));
  KeepScreenshot(box, L"ostrel-warning-" + at);
  ASSERT_TRUE(AnswerMessageBox(box));
  ASSERT_TRUE(WaitForNoDialog(app));

  RECT r{};
  GetWindowRect(app.List(), &r);
  // A third across and a quarter down, to land on a row: for a list 300 wide and 200 high at (100,
  // 100) that is (200, 150).
  const POINT at_row{r.left + (r.right - r.left) / 3, r.top + (r.bottom - r.top) / 4};
  RightClickAt(at_row);
  HWND menu = WaitForPopupMenu(app.Pid());
  ASSERT_NE(menu, nullptr) << "no menu";
  // The whole window with the menu over it.
  RECT window{};
  GetWindowRect(app.Main(), &window);
  RECT shown{};
  GetWindowRect(menu, &shown);
  // The menu can reach beyond the window, so the picture covers the rectangle around both.
  UnionRect(&shown, &shown, &window);
  const auto file = SaveScreenshotOf(shown, Screenshots() / (L"ostrel-menu-" + at));
  EXPECT_TRUE(file) << "no screenshot";
  // Closes the menu without choosing a command from it.
  PressKeys(nullptr, {VK_ESCAPE});
  EXPECT_TRUE(WaitForClosed(menu));
}

std::vector<std::wstring> ToolTipTexts(const Ostrel& app, HWND tool) {
  std::vector<std::wstring> texts;
  for (HWND tip : TopLevelWindows(app.Pid(), false)) {
    if (ClassOf(tip) != TOOLTIPS_CLASSW) continue;
    constexpr std::size_t kText = 256;
    Remote remote(tip, sizeof(TTTOOLINFOW) + kText * sizeof(wchar_t));
    if (!remote) continue;
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    // A tooltip identifies a tool by window and id together. This finds tools registered under
    // their parent with their own handle as id.
    info.hwnd = GetParent(tool);
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    // Points just behind the structure in the same remote block, where the zeroed text buffer is
    // put.
    info.lpszText = reinterpret_cast<wchar_t*>(remote.At(sizeof(TTTOOLINFOW)));
    std::array<wchar_t, kText> text{};
    if (!remote.Put(info) || !remote.Put(text, sizeof(TTTOOLINFOW))) continue;
    // Only a tooltip that knows the tool answers TTM_GETTOOLINFO with true.
    if (!SendMessageW(tip, TTM_GETTOOLINFOW, 0, remote.At())) continue;
    if (!remote.Put(info)) continue;  // the pointer again, whatever the answer left there
    SendMessageW(tip, TTM_GETTEXTW, kText, remote.At());
    remote.Get(text, sizeof(TTTOOLINFOW));
    // Guarantees a terminator, so at most 255 characters are kept.
    text.back() = L'\0';
    texts.emplace_back(text.data());
  }
  return texts;
}

std::vector<ColumnView> ReadColumns(HWND list) {
  std::vector<ColumnView> columns;
  // The list view's header control is asked for the number of columns; without a header the count
  // is 0 and the result empty.
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const auto count = header != nullptr ? SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) : 0;
  constexpr std::size_t kText = 256;
  Remote remote(list, sizeof(LVCOLUMNW) + kText * sizeof(wchar_t));
  if (!remote) return columns;
  for (LRESULT i = 0; i < count; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof(LVCOLUMNW)));
    column.cchTextMax = static_cast<int>(kText);
    remote.Put(column);
    // A column that cannot be read ends the loop, and those read so far are returned.
    if (!SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), remote.At())) break;
    remote.Get(column);
    // The text is fetched from the known offset, not through pszText, which is an address in the
    // other process.
    std::array<wchar_t, kText> text{};
    remote.Get(text, sizeof(LVCOLUMNW));
    text.back() = L'\0';
    columns.push_back({text.data(), column.cx, column.fmt});
  }
  return columns;
}

void MouseClickAt(POINT screen) { guitest::ClickAt(screen, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP); }

::testing::AssertionResult ClickCheckBox(const Ostrel& app, int row) {
  HWND list = app.List();
  // Serves twice: for the range check of the row and for the tick that the click has to change.
  const auto before = Rows(app);
  if (row < 0 || static_cast<std::size_t>(row) >= before.size()) {
    return ::testing::AssertionFailure() << "no row " << row;
  }
  Remote remote(list, sizeof(LVHITTESTINFO) + sizeof(RECT));
  if (!remote) return ::testing::AssertionFailure() << "no memory in the program's process";
  RECT bounds{};
  // LVM_GETITEMRECT takes the wanted part of the item in the left field and then overwrites the
  // whole rectangle with the answer.
  bounds.left = LVIR_BOUNDS;
  remote.Put(bounds);
  if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), remote.At())) {
    return ::testing::AssertionFailure() << "no rectangle for row " << row;
  }
  remote.Get(bounds);
  // The check box stands at the left of the row; find it as the list itself does.
  POINT in_list{-1, (bounds.top + bounds.bottom) / 2};
  // Tries 20 pixels from the row's left edge at mid-height. If the first hit is at x = 3, the
  // click goes to x = 7; without a hit, x stays at -1, the mark for no check box.
  for (int x = bounds.left; x < bounds.left + 20; ++x) {
    LVHITTESTINFO hit{};
    hit.pt = {x, in_list.y};
    remote.Put(hit);
    const auto item = SendMessageW(list, LVM_HITTEST, 0, remote.At());
    remote.Get(hit);
    if (item == row && (hit.flags & LVHT_ONITEMSTATEICON)) {
      in_list.x = x + 4;  // a little inside the box
      break;
    }
  }
  if (in_list.x < 0) return ::testing::AssertionFailure() << "row " << row << " shows no check box";
  ClientToScreen(list, &in_list);
  const bool was = before[static_cast<std::size_t>(row)].checked;
  // A click on the window's bare background first, so that two clicks on the same box in quick
  // succession are not taken for a double click; and the window in front, as a user sees it.
  POINT bare{2, ClientSize(app.Main()).cy - 2};
  ClientToScreen(app.Main(), &bare);
  // Compares with the state before the click, so it works for ticking and for unticking.
  auto flipped_now = [&] {
    const auto now = Rows(app);
    return static_cast<std::size_t>(row) < now.size() && now[static_cast<std::size_t>(row)].checked != was;
  };
  // A click that reaches the window while it is being activated again (just after a box closed)
  // can be lost: then the user clicks once more.
  bool flipped = false;
  // Stops as soon as the tick has changed, since one more click would turn it back. The first try
  // waits only 3 seconds, the second the full limit.
  for (int attempt = 0; attempt < 2 && !flipped; ++attempt) {
    WaitUntil([&] { return GetForegroundWindow() == app.Main(); }, std::chrono::milliseconds(3000));
    MouseClickAt(bare);
    MouseClickAt(in_list);
    flipped = WaitUntil(flipped_now, attempt == 0 ? std::chrono::milliseconds(3000) : kWaitLimit);
  }
  if (!flipped) return ::testing::AssertionFailure() << "the click did not change the tick of row " << row;
  return ::testing::AssertionSuccess();
}

// ---- Runs

::testing::AssertionResult PostTogether(const Ostrel& app, const std::function<void()>& post) {
  const DWORD thread_id = GetWindowThreadProcessId(app.Main(), nullptr);
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread_id);
  if (thread == nullptr) return ::testing::AssertionFailure() << "cannot hold the window's thread";
  const bool held = SuspendThread(thread) != static_cast<DWORD>(-1);
  // The callback may only post: a message sent to the held thread would wait for an answer that
  // cannot come. It runs even when the hold failed, and the failure is reported afterwards.
  post();
  // Only a successful suspend is undone, as each one raises the thread's suspend count by one.
  if (held) ResumeThread(thread);
  CloseHandle(thread);
  if (!held) return ::testing::AssertionFailure() << "cannot hold the window's thread";
  return ::testing::AssertionSuccess();
}

RunBoxes AnswerRunBoxes(const Ostrel& app, const fs::path& superfile_folder) {
  RunBoxes boxes;
  // Limits the boxes taken, so a program that keeps showing errors cannot hold the test forever.
  // If no time box came, `time` stays empty.
  for (int n = 0; n < 10; ++n) {
    HWND box = WaitForOwnedDialog(app);
    if (box == nullptr) break;
    const auto view = ReadBox(box);
    if (!view) break;
    // The title tells the boxes apart: the time box carries the window's caption, and any other
    // counts as an error.
    if (view->title == kCaption) {
      // The time box: the run is over, so nothing of it may be left half-done.
      bool clean = true;
      for (const std::wstring& name : FolderNames(superfile_folder)) {
        // The length check comes first, because size() - 4 would wrap around for a shorter name.
        // The folder is read while the time box is still open, before its answer lets the program
        // go on.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, L".tmp") == 0) clean = false;
      }
      boxes.folder_clean_at_time_box = clean;
      boxes.time = AnswerMessageBox(box);
      break;
    }
    if (const auto answered = AnswerMessageBox(box)) boxes.errors.push_back(*answered);
  }
  return boxes;
}

RunBoxes ExtractAndAnswer(const Ostrel& app, const fs::path& superfile_folder) {
  PostClick(app.ExtractButton());
  return AnswerRunBoxes(app, superfile_folder);
}

ProgressView ReadProgress(HWND bar) {
  // TRUE asks for the low limit, FALSE for the high one. Both come back as the return value, so no
  // structure has to be placed in the other process.
  return {static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0)),
          static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)),
          static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0))};
}

fs::path OutputFile(const fs::path& superfile, const std::wstring& cg, const std::wstring& start) {
  std::wstring base = superfile.wstring();
  // With phone.shx, CG0 and 10100000 the result is phone_CG0(@10100000).smg. The last dot of the
  // whole path counts, so the superfile needs an extension if a folder name contains a dot.
  if (const auto dot = base.rfind(L'.'); dot != std::wstring::npos) base.erase(dot);
  return fs::path(base + L"_" + cg + L"(@" + start + L").smg");
}

}  // namespace ostreltest
