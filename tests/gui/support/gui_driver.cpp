/*
 * Drives programs' windows from a test in another process: it starts a program, finds its windows
 * by process id, class or control id, acts on them with messages or synthesized input, and reads
 * back their texts, rows and pixels. Whatever the other process does in its own time is waited for
 * by polling through WaitUntil. List-view messages, whose structures the system does not carry
 * between processes, go through a RemoteBuffer opened by way of a ProcessHandle. Captured and
 * rendered pictures both pass through PixelsOf, so that Likeness can compare them pixel by pixel.
 * Under Wine, paths are mapped to and from the Unix side, and Unix helpers are followed by the
 * files they write.
 */
#include "gui_driver.h"

#include "remove_tree_win.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <thread>

namespace guitest {
namespace {

// The pause between two looks at a condition; a wait may overrun its limit by about this much and
// the time the condition itself takes.
constexpr std::chrono::milliseconds kPoll{20};

}  // namespace

// The condition is asked at least once, even with a limit of zero, and once more after the limit
// has passed, so one that came true during the last pause still counts. With a limit of 50 ms and
// a quick condition, the looks come at about 0, 20, 40 and 60 ms. It must bear being called many
// times.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(kPoll);
  }
}

// ---- Process

Process::~Process() {
  // Ending the process needs its handle, so this comes before the handles are closed.
  Terminate();
  if (pi_.hThread != nullptr) CloseHandle(pi_.hThread);
  if (pi_.hProcess != nullptr) CloseHandle(pi_.hProcess);
}

// On failure `error` is filled and pi_ is left zeroed. On success the program runs, but its window
// need not exist yet: callers go on to WaitForTopLevel or the like.
bool Process::Start(const fs::path& exe, const fs::path& working_dir, std::wstring& error,
                    const std::vector<std::wstring>& args) {
  // By convention the command line begins with the program itself. A Windows file name cannot hold
  // a quote, so plain quotes around it are enough.
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  for (const std::wstring& arg : args) command += L" " + QuotedArgument(arg);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Wine now and then refuses to start a program that was copied into place a moment before
  // (ERROR_INTERNAL_ERROR); a later attempt succeeds. Any other error is final.
  for (int attempt = 1;; ++attempt) {
    // CreateProcessW may write into the command line it is given, so it gets the string's own
    // buffer and not a constant.
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, working_dir.c_str(), &si,
                       &pi_)) {
      break;
    }
    // Read at once, before another call can replace it.
    const DWORD code = GetLastError();
    // A null process handle is how Running, WaitForExit and the destructor know that there is no
    // process.
    pi_ = PROCESS_INFORMATION{};
    // Five attempts with four pauses of 200 ms between them: a program that keeps failing this way
    // is given up after some 800 ms of pauses.
    if (code != ERROR_INTERNAL_ERROR || attempt == 5) {
      error = L"CreateProcessW failed with error " + std::to_wstring(code);
      return false;
    }
    Sleep(200);
  }
  // The result is ignored on purpose of the flow: a program without a message queue, or one still
  // busy at the limit, counts as started too.
  WaitForInputIdle(pi_.hProcess, static_cast<DWORD>(kWaitLimit.count()));
  return true;
}

// A process handle becomes signalled when the process ends, so a wait of zero is a mere look.
// Unlike a test of the exit code, it cannot mistake a program that ended with 259 (STILL_ACTIVE)
// for a running one.
bool Process::Running() const {
  return pi_.hProcess != nullptr && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

// nullopt stands for no process, one still running at the limit, or an unreadable exit code. The
// process is not ended here.
std::optional<DWORD> Process::WaitForExit(std::chrono::milliseconds limit) {
  if (pi_.hProcess == nullptr) return std::nullopt;
  if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(pi_.hProcess, &code)) return std::nullopt;
  return code;
}

void Process::Terminate() {
  if (Running()) {
    TerminateProcess(pi_.hProcess, 255);
    // TerminateProcess only starts the ending; until it is complete the program's file and folder
    // can still be in use. The handles stay open, so WaitForExit can still report the 255.
    WaitForSingleObject(pi_.hProcess, 5000);
  }
}

// ---- What a window is

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  const int n = GetClassNameW(hwnd, name, 256);
  return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The sends are timed, so a hung program yields an empty text instead of hanging the test. The
// system itself carries WM_GETTEXT's buffer between processes, so a local one will do. An empty
// result can therefore mean an empty text or a failure.
std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                           &got)) {
    return {};
  }
  // The length asked for first may be larger than the text, and the text may change between the
  // two messages; the smaller number drops the terminating null and any unused rest.
  text.resize(std::min<std::size_t>(got, length));
  return text;
}

int IdOf(HWND hwnd) { return GetDlgCtrlID(hwnd); }
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }
DWORD ExStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)); }

DWORD ProcessOf(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

// A three-state box in its indeterminate state counts as not checked.
bool IsChecked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool IsEnabled(HWND hwnd) { return IsWindowEnabled(hwnd) != 0; }
bool IsVisible(HWND hwnd) { return IsWindowVisible(hwnd) != 0; }

// A child's place is given in its parent's client coordinates, any other window's in screen
// coordinates.
RECT RectInParent(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  // GetParent returns the owner of an owned popup, so the style is tested first; otherwise a
  // dialog's place would come out relative to its owner.
  HWND parent = (StyleOf(hwnd) & WS_CHILD) ? GetParent(hwnd) : nullptr;
  // Mapped as two points in one call, the rectangle keeps left below right even when the parent's
  // layout is mirrored.
  if (parent != nullptr) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

SIZE ClientSize(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// ---- Finding windows

namespace {

// What CollectTopLevel needs, handed through EnumWindows' LPARAM. It can live on the caller's
// stack because EnumWindows returns only when the enumeration is over.
struct TopLevelSearch {
  DWORD pid;
  bool visible_only;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM lp) {
  auto* search = reinterpret_cast<TopLevelSearch*>(lp);
  if (ProcessOf(hwnd) == search->pid && (!search->visible_only || IsWindowVisible(hwnd))) search->found.push_back(hwnd);
  // TRUE keeps the enumeration going, past windows that did not match as well.
  return TRUE;
}

BOOL CALLBACK CollectDescendant(HWND hwnd, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
  return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindows(DWORD pid, bool visible_only) {
  TopLevelSearch search{pid, visible_only, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Direct children only, in Z order; Descendants also goes into the children's children.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, CollectDescendant, reinterpret_cast<LPARAM>(&all));
  return all;
}

// The first direct child with the id wins, so ids shared by several controls, as statics often do,
// find only the topmost of them.
HWND ChildById(HWND parent, int id) {
  for (HWND child : Children(parent)) {
    if (IdOf(child) == id) return child;
  }
  return nullptr;
}

// A null class name or an absent text matches anything, while an empty text matches only windows
// whose text reads as empty. The class is compared first because it costs no message to the other
// process, and without regard to case, as Windows treats class names.
HWND FindDescendant(HWND parent, const wchar_t* class_name, std::optional<std::wstring_view> text) {
  for (HWND hwnd : Descendants(parent)) {
    if (class_name != nullptr && _wcsicmp(ClassOf(hwnd).c_str(), class_name) != 0) continue;
    if (text && TextOf(hwnd) != *text) continue;
    return hwnd;
  }
  return nullptr;
}

// The windows are listed anew at each look, so one created during the wait is found. `match` may
// see the same window many times; nullptr means that none matched within the limit.
HWND WaitForTopLevel(DWORD pid, const std::function<bool(HWND)>& match, std::chrono::milliseconds limit) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND hwnd : TopLevelWindows(pid)) {
          if (match(hwnd)) {
            found = hwnd;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

HWND FindDialog(DWORD pid, HWND owner, bool visible_only) {
  for (HWND hwnd : TopLevelWindows(pid, visible_only)) {
    // #32770 is the system's class for dialogs, message boxes included, so the owner is what tells
    // one from another. A null owner finds dialogs that have none.
    if (ClassOf(hwnd) == L"#32770" && GetWindow(hwnd, GW_OWNER) == owner) return hwnd;
  }
  return nullptr;
}

HWND WaitForDialog(DWORD pid, HWND owner, std::chrono::milliseconds limit) {
  return WaitForTopLevel(
      pid, [owner](HWND hwnd) { return ClassOf(hwnd) == L"#32770" && GetWindow(hwnd, GW_OWNER) == owner; }, limit);
}

// Hiding is enough here; WaitForDialogToClose insists that the window is destroyed.
bool WaitForClosed(HWND hwnd, std::chrono::milliseconds limit) {
  return WaitUntil([hwnd] { return !IsWindow(hwnd) || !IsWindowVisible(hwnd); }, limit);
}

// ---- Acting

void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
// Click returns only after the button's handler has, so a button that opens a modal dialog would
// hold the test until that dialog closes. Posting returns at once and leaves the test free to
// answer it.
void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// Keys go down in the given order and up in reverse: {VK_CONTROL, 'S'} becomes Ctrl down, S down,
// S up, Ctrl up. A null window leaves the foreground window as it is.
void PressKeys(HWND window, std::initializer_list<WORD> keys) {
  if (window != nullptr) {
    SetForegroundWindow(window);
    // Synthesized keys go to whatever window is in the foreground, so the change has to have
    // happened first. After three seconds they are sent regardless.
    WaitUntil([window] { return GetForegroundWindow() == window; }, std::chrono::milliseconds(3000));
  }
  std::vector<INPUT> inputs;
  auto key = [&inputs](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  };
  for (const WORD vk : keys) key(vk, false);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, true);
  // One call for the whole chord, so that no other input can come between its keys.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void ClickAt(POINT screen, DWORD down, DWORD up) {
  // Every event carries the point itself, so that none lands where the cursor was before.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  // Absolute mouse input runs from 0 to 65535 across the primary screen. At a width of 1920, x =
  // 960 gives 62914560 / 1919 = 32785 and the last pixel, 1919, gives 65535. The long long keeps
  // the product from overflowing on wide screens.
  const LONG x = static_cast<LONG>((static_cast<long long>(screen.x) * 65535 + width / 2) / (width - 1));
  const LONG y = static_cast<LONG>((static_cast<long long>(screen.y) * 65535 + height / 2) / (height - 1));
  INPUT inputs[3]{};
  const DWORD flags[3] = {MOUSEEVENTF_MOVE, down, up};
  for (int i = 0; i < 3; ++i) {
    inputs[i].type = INPUT_MOUSE;
    inputs[i].mi.dx = x;
    inputs[i].mi.dy = y;
    inputs[i].mi.dwFlags = flags[i] | MOUSEEVENTF_ABSOLUTE;
  }
  SetCursorPos(screen.x, screen.y);
  SendInput(3, inputs, sizeof(INPUT));
}

void RightClickAt(POINT screen) { ClickAt(screen, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP); }

// #32768 is the system's class for popup menus. The limit holds for the appearance and again for
// the answer below, so the call can take twice as long.
HWND WaitForPopupMenu(DWORD pid, std::chrono::milliseconds limit) {
  HWND menu = WaitForTopLevel(
      pid, [](HWND hwnd) { return ClassOf(hwnd) == L"#32768"; }, limit);
  // Shown is not yet listening: the menu's thread enters its loop just after it shows the menu,
  // and Wine tells no other process when it has (GetGUIThreadInfo's menu flags stay clear). A
  // round trip through that thread is answered from the loop.
  DWORD_PTR ignored = 0;
  if (menu != nullptr &&
      SendMessageTimeoutW(menu, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(limit.count()), &ignored) == 0) {
    return nullptr;
  }
  return menu;
}

// Characters go straight to the edit, so neither focus nor keyboard layout matters, and each is
// handled before the next is sent.
void TypeText(HWND edit, std::wstring_view text) {
  for (const wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
}

// Selecting all and sending a backspace empties the edit as a user would, through the edit's own
// handling of input, and so with its change notifications.
void ReplaceText(HWND edit, std::wstring_view text) {
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_CHAR, VK_BACK, 1);
  TypeText(edit, text);
}

void SelectComboItem(HWND combo, int index) {
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL does not notify the parent, so the notification is sent by hand, after the
  // selection is set, because a handler will read the new one.
  SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(IdOf(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // A failed length is CB_ERR, which is -1; taken as 0 it still leaves room for the terminating
    // null.
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    const auto got = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == CB_ERR ? 0 : static_cast<std::size_t>(got));
    // An item that could not be read is kept as an empty text, so positions here stay equal to the
    // combo's indices.
    items.push_back(std::move(text));
  }
  return items;
}

// With nothing selected this is CB_ERR, that is -1.
int ComboSelection(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }

// ---- Boxes and dialogs

std::optional<MessageBoxView> ReadMessageBox(HWND box) {
  if (!IsWindow(box) || ClassOf(box) != L"#32770") return std::nullopt;
  MessageBoxView view;
  view.title = TextOf(box);
  for (HWND child : Children(box)) {
    const std::wstring cls = ClassOf(child);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      // Icon and message are both statics: the icon is known by its style, the message by its id,
      // 0xFFFF.
      if ((StyleOf(child) & SS_TYPEMASK) == SS_ICON) {
        view.icon = child;
      } else if (IdOf(child) == 0xFFFF) {
        view.text = TextOf(child);
      }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0 && IsVisible(child)) {
      // Hidden buttons are left out. The ids kept here are the ones PressDialogButton takes.
      view.buttons.emplace_back(IdOf(child), TextOf(child));
    }
  }
  return view;
}

// True says only that the button exists and the click is posted; WaitForDialogToClose follows when
// the effect matters.
bool PressDialogButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (button == nullptr) return false;
  PostClick(button);
  return true;
}

bool WaitForDialogToClose(HWND dialog, HWND window) {
  if (!WaitUntil([dialog] { return !IsWindow(dialog); })) return false;
  // The handler goes on without the dialog and either returns to the message loop or opens
  // something modal; either way the next message pump answers this.
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(kWaitLimit.count()), &ignored) != 0;
}

// Compares what the screen shows at the static's corner with the system icon drawn here, so the
// box must be visible and uncovered. Without a capture the likeness is 0.
double IconLikeness(HWND icon_static, const wchar_t* system_icon) {
  RECT client{};
  GetClientRect(icon_static, &client);
  POINT origin{0, 0};
  ClientToScreen(icon_static, &origin);
  const int width = GetSystemMetrics(SM_CXICON);
  const int height = GetSystemMetrics(SM_CYICON);
  const auto shown = CaptureScreenRect({origin.x, origin.y, origin.x + width, origin.y + height});
  if (!shown) return 0.0;
  HICON icon = LoadIconW(nullptr, system_icon);
  // The shown picture's top left pixel serves as the background, so that the icon's transparent
  // parts match the dialog's colour.
  return Likeness(*shown, RenderIcon(icon, shown->At(0, 0)));
}

HWND FileNameBox(HWND dialog) {
  // Anywhere in the dialog: a dialog with a template or a hook nests its controls one level down.
  HWND found = nullptr;
  for (HWND hwnd : Descendants(dialog)) {
    const int id = IdOf(hwnd);
    if (id == 1148 && _wcsicmp(ClassOf(hwnd).c_str(), L"ComboBox") == 0) {
      // The edit inside the combo box wins at once, while the plain edit below is only remembered,
      // so the order in which the controls are listed does not matter.
      if (HWND edit = FindWindowExW(hwnd, nullptr, L"Edit", nullptr)) return edit;
    } else if (id == 1152 && _wcsicmp(ClassOf(hwnd).c_str(), L"Edit") == 0 && found == nullptr) {
      found = hwnd;
    }
  }
  return found;
}

HWND WaitForFileNameBox(HWND dialog, std::chrono::milliseconds limit) {
  HWND box = nullptr;
  // The box must be visible as well as present, since the dialog may create it before it is shown.
  // The assignment keeps the last box looked at for the return.
  WaitUntil([&] { return (box = FileNameBox(dialog)) != nullptr && IsWindowVisible(box); }, limit);
  return box;
}

// The path is typed into the name box as it stands, so an absolute one does not depend on the
// folder the dialog shows. True means that OK was posted, not that the dialog accepted the path.
bool AnswerFileDialog(HWND dialog, const fs::path& path) {
  HWND box = WaitForFileNameBox(dialog);
  if (box == nullptr) return false;
  const std::wstring text = path.wstring();
  SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return PressDialogButton(dialog, IDOK);
}

// ---- List view of another process

namespace {

// A buffer in another process, freed at the end.
class RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, std::size_t size)
      : process_(process), data_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
  ~RemoteBuffer() {
    // MEM_RELEASE frees the whole reservation and demands a size of 0.
    if (data_ != nullptr) VirtualFreeEx(process_, data_, 0, MEM_RELEASE);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  void* Data() const { return data_; }
  bool Write(std::size_t offset, const void* from, std::size_t n) const {
    return WriteProcessMemory(process_, static_cast<char*>(data_) + offset, from, n, nullptr) != 0;
  }
  bool Read(std::size_t offset, void* to, std::size_t n) const {
    return ReadProcessMemory(process_, static_cast<const char*>(data_) + offset, to, n, nullptr) != 0;
  }

 private:
  // Borrowed, not owned: declare the buffer after the ProcessHandle it uses, so that the memory is
  // freed before the handle is closed.
  HANDLE process_;
  void* data_;
};

struct ProcessHandle {
  HANDLE h;
  // Just the rights that RemoteBuffer needs to allocate, read and write. `h` is null when the
  // process cannot be opened, and callers test for that.
  explicit ProcessHandle(HWND hwnd)
      : h(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, ProcessOf(hwnd))) {}
  ~ProcessHandle() {
    if (h != nullptr) CloseHandle(h);
  }
};

constexpr std::size_t kRemoteText = 1024;  // characters

// The buffer holds an LVITEMW and right after it room for kRemoteText characters. Both processes
// need the same pointer size, since the structure is laid out as this one has it.
std::wstring RemoteText(HWND list, const RemoteBuffer& buffer, UINT msg, WPARAM wp, int sub_item) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iSubItem = sub_item;
  // An address in the list's process, meant for the control alone; here the text is reached
  // through Read at the same offset.
  item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(buffer.Data()) + sizeof(LVITEMW));
  item.cchTextMax = static_cast<int>(kRemoteText);
  if (!buffer.Write(0, &item, sizeof item)) return {};
  const auto n = static_cast<std::size_t>(SendMessageW(list, msg, wp, reinterpret_cast<LPARAM>(buffer.Data())));
  std::wstring text(kRemoteText, L'\0');
  if (!buffer.Read(sizeof(LVITEMW), text.data(), kRemoteText * sizeof(wchar_t))) return {};
  // The control returns the number of characters, and 1023 is the most that fit beside the
  // terminating null.
  text.resize(std::min(n, kRemoteText - 1));
  return text;
}

}  // namespace

// One remote buffer serves all cells in turn. An empty result means no rows, or a process that
// could not be opened or given memory.
std::vector<ListViewRow> ReadListView(HWND list, int columns) {
  std::vector<ListViewRow> rows;
  ProcessHandle process(list);
  if (process.h == nullptr) return rows;
  RemoteBuffer buffer(process.h, sizeof(LVITEMW) + kRemoteText * sizeof(wchar_t));
  if (buffer.Data() == nullptr) return rows;
  const auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    ListViewRow row;
    for (int c = 0; c < columns; ++c) {
      row.cells.push_back(RemoteText(list, buffer, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), c));
    }
    const auto state = SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_STATEIMAGEMASK);
    // The state image's number sits in bits 12 to 15; a list view with check boxes uses 1 for
    // clear and 2 for checked, so 0x2000 >> 12 = 2 is a checked row.
    row.checked = ((static_cast<UINT>(state) & LVIS_STATEIMAGEMASK) >> 12) == 2;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::wstring> ListViewColumns(HWND list) {
  std::vector<std::wstring> names;
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  // A list without a header gives no columns rather than an error.
  const auto count = header != nullptr ? SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) : 0;
  ProcessHandle process(list);
  if (process.h == nullptr) return names;
  RemoteBuffer buffer(process.h, sizeof(LVCOLUMNW) + kRemoteText * sizeof(wchar_t));
  if (buffer.Data() == nullptr) return names;
  for (LRESULT i = 0; i < count; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(buffer.Data()) + sizeof(LVCOLUMNW));
    column.cchTextMax = static_cast<int>(kRemoteText);
    buffer.Write(0, &column, sizeof column);
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.Data()));
    std::wstring text(kRemoteText, L'\0');
    buffer.Read(sizeof(LVCOLUMNW), text.data(), kRemoteText * sizeof(wchar_t));
    // LVM_GETCOLUMNW tells only whether it succeeded, not how long the text is, so the text is cut
    // at its first null.
    text.resize(wcsnlen(text.c_str(), kRemoteText));
    names.push_back(std::move(text));
  }
  return names;
}

// `data` is copied into the window's process, the message is sent with that copy's address, and
// the copy is read back over `data`, so the control's answers arrive there. Pointers inside `data`
// are not translated. nullopt means the round trip failed, whereas a 0 from the control is a
// result.
std::optional<LRESULT> SendWithData(HWND hwnd, UINT msg, WPARAM wp, void* data, std::size_t size) {
  ProcessHandle process(hwnd);
  if (process.h == nullptr) return std::nullopt;
  RemoteBuffer buffer(process.h, size);
  if (buffer.Data() == nullptr || !buffer.Write(0, data, size)) return std::nullopt;
  const LRESULT result = SendMessageW(hwnd, msg, wp, reinterpret_cast<LPARAM>(buffer.Data()));
  if (!buffer.Read(0, data, size)) return std::nullopt;
  return result;
}

// ---- Pictures

COLORREF Picture::At(int x, int y) const {
  // Pixels are 0x00RRGGBB while a COLORREF is 0x00BBGGRR: 0xFF8000 becomes RGB(255, 128, 0), or
  // 0x0080FF. The coordinates must lie within the picture.
  const std::uint32_t p =
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

namespace {

// The pixels of a 32-bit top-down DIB section's copy of `bitmap`.
Picture PixelsOf(HDC dc, HBITMAP bitmap, int width, int height) {
  // GetDIBits wants a bitmap that is not selected into a device context, so both callers put the
  // old one back before they call. Rows of 32-bit pixels need no padding, which lets the vector be
  // exactly width × height.
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for the top row first, the order in which At() counts.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), picture.pixels.data(), &info, DIB_RGB_COLORS);
  // The top byte of such a pixel has no defined meaning; cleared, it cannot make equal colours
  // compare as different.
  for (auto& p : picture.pixels) p &= 0xFFFFFF;
  return picture;
}

}  // namespace

std::optional<Picture> CaptureScreenRect(const RECT& r) {
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // Made to match the screen and not the memory context, which starts with a monochrome bitmap and
  // would give a monochrome one.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != 0;
  SelectObject(memory, old);
  std::optional<Picture> picture;
  if (ok) picture = PixelsOf(memory, bitmap, width, height);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

// Copied from the screen, frame included, so anything lying over the window is in the picture too.
std::optional<Picture> CaptureWindow(HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return std::nullopt;
  return CaptureScreenRect(r);
}

// Draws the icon at the system's icon size over a plain background, the size at which IconLikeness
// captures the shown one.
Picture RenderIcon(HICON icon, COLORREF background) {
  const int width = GetSystemMetrics(SM_CXICON);
  const int height = GetSystemMetrics(SM_CYICON);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all{0, 0, width, height};
  FillRect(memory, &all, brush);
  DeleteObject(brush);
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(memory, old);
  Picture picture = PixelsOf(memory, bitmap, width, height);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

// The share of pixels that are exactly equal: 512 equal ones in a 32 × 32 picture give 0.5.
// Pictures of different sizes, and empty ones, are 0.
double Likeness(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0.0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) same += a.pixels[i] == b.pixels[i] ? 1 : 0;
  return static_cast<double>(same) / static_cast<double>(a.pixels.size());
}

bool SaveBitmap(const Picture& picture, const fs::path& file) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = picture.width;
  info.biHeight = -picture.height;  // rows from the top
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  info.biSizeImage = static_cast<DWORD>(picture.pixels.size() * 4);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  // The pixels start after both headers, at 14 + 40 = 54 bytes. A picture of 100 × 50 has 20000
  // bytes of pixels, so the file's size is 20054.
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + info.biSizeImage;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(reinterpret_cast<const char*>(picture.pixels.data()), static_cast<std::streamsize>(info.biSizeImage));
  // A file that could not be opened shows here as well, since the writes to it fail.
  return static_cast<bool>(out);
}

fs::path ProgramFolder() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

fs::path ProgramsUnderTest() {
  // With no buffer the call returns the size needed, terminating null included, or 0 when the
  // variable is not set.
  const DWORD n = GetEnvironmentVariableW(L"PO_PROGRAM_DIR", nullptr, 0);
  if (n == 0) return ProgramFolder();
  std::wstring folder(n, L'\0');
  // The second call returns the length without the null, so the resize drops it.
  folder.resize(GetEnvironmentVariableW(L"PO_PROGRAM_DIR", folder.data(), n));
  if (folder.starts_with(L"/")) {
    // A path of the Unix side, as a shell under Wine passes it on.
    const int size = WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating null, because the length was given as -1; the resize below
    // removes it again.
    std::string unix_path(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, unix_path.data(), size, nullptr, nullptr);
    unix_path.resize(std::strlen(unix_path.c_str()));
    if (const auto windows = WindowsPathOf(unix_path)) return *windows;
  }
  return fs::absolute(fs::path(folder));
}

fs::path ProgramUnderTest(std::wstring_view file_name) { return ProgramsUnderTest() / file_name; }

std::wstring QuotedArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(arg);
  // Backslashes count only before a quote: doubled there, and the quote escaped.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 2 × 1 + 1 = 3 and then the quote; before any other
    // character the backslashes are written as they were.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes at the end stand before the closing quote and would escape it if they were not
  // doubled.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

namespace {

// Wine's own functions of kernel32, nullptr on Windows.
template <class F>
F WineFunction(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // F must be the function's exact type, since nothing checks the cast.
  return kernel32 != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel32, name))) : nullptr;
}

}  // namespace

std::string ManifestOf(const fs::path& exe) {
  // Loaded as data only: none of the program's code runs, and its architecture need not match this
  // process's.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string manifest;
  // Resource type 24 is RT_MANIFEST, and 1 is the id under which a program carries its own
  // manifest.
  if (HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = LoadResource(module, info)) {
      if (const auto* data = static_cast<const char*>(LockResource(loaded))) {
        // Copied before FreeLibrary, which unmaps the data. A resource need not end in a null, so
        // its size sets the length.
        manifest.assign(data, SizeofResource(module, info));
      }
    }
  }
  FreeLibrary(module);
  return manifest;
}

// Wine's ntdll exports this function and Windows' does not.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> UnixPath(const fs::path& path) { return UnixPathOf(fs::absolute(path)); }

std::optional<fs::path> SaveScreenshot(HWND window, const fs::path& stem) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return std::nullopt;
  return SaveScreenshotOf(r, stem);
}

std::optional<fs::path> SaveScreenshotOf(const RECT& r, const fs::path& stem) {
  std::error_code ec;
  fs::create_directories(stem.parent_path(), ec);
  // The extension is appended rather than replaced, so a dot in the name is kept.
  fs::path png = stem;
  png += L".png";
  const auto target = UnixPath(png);
  if (UnderWine() && target && fs::exists(L"Z:\\usr\\bin\\import")) {
    // The X server's own picture of the window's place, written under a temporary name and
    // renamed when whole: Wine starts the Unix program but gives no handle to wait on.
    fs::remove(png, ec);
    // The geometry is width x height + left + top: {10, 5, 810, 605} gives 800x600+10+5.
    const std::string crop = std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                             std::to_string(r.left) + "+" + std::to_string(r.top);
    // Wine hands a Unix program its arguments split as Windows splits a command line: in double
    // quotes, with \" for a quote.
    const std::wstring script = L"import -window root -crop " + fs::path(crop).wstring() +
                                L" \\\"png:$1.part\\\" && mv \\\"$1.part\\\" \\\"$1\\\"";
    // The target path is passed as the script's $1, with "sh" filling $0, so spaces in it do not
    // break the script's own commands.
    std::wstring command = L"/bin/sh -c \"" + script + L"\" sh \"" + fs::path(*target).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      if (pi.hThread != nullptr) CloseHandle(pi.hThread);
      if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
      // An earlier picture of that name was removed above, so its existence now means that the new
      // one is whole. If it does not come in time, the bitmap below is made instead.
      if (WaitUntil([&] { return fs::exists(png); })) return png;
    }
  }
  // Elsewhere, the pixels as the screen shows them, as a bitmap.
  const auto picture = CaptureScreenRect(r);
  fs::path bmp = stem;
  bmp += L".bmp";
  if (!picture || !SaveBitmap(*picture, bmp)) return std::nullopt;
  return bmp;
}

std::optional<std::string> UnixPathOf(const fs::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = WineFunction<ToUnix>("wine_get_unix_file_name");
  if (to_unix == nullptr) return std::nullopt;
  char* unix_path = to_unix(path.c_str());
  if (unix_path == nullptr) return std::nullopt;
  // Copied first, as Wine hands over memory from the process heap that has to be freed here.
  std::string result(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

std::optional<fs::path> WindowsPathOf(const std::string& unix_path) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  const auto to_dos = WineFunction<ToDos>("wine_get_dos_file_name");
  if (to_dos == nullptr) return std::nullopt;
  wchar_t* dos = to_dos(unix_path.c_str());
  if (dos == nullptr) return std::nullopt;
  fs::path result(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

// ---- Drops through XDND

std::string XdndDrop::DefaultHelper() {
#ifdef PO_XDND_DROP
  return PO_XDND_DROP;
#else
  return {};
#endif
}

// False on Windows, where there is no path mapping, and in a build that names no helper.
bool XdndDrop::Available() { return !DefaultHelper().empty() && WindowsPathOf(DefaultHelper()).has_value(); }

// result_ is built from folder_, which therefore has to be declared before it in the class.
XdndDrop::XdndDrop(std::string helper) : helper_(std::move(helper)), result_(folder_.Path() / L"state") {}

// The helper's arguments are, in order, --no-wait if no answer is awaited, the state file, the two
// coordinates and one URI per file. True means only that it was started; WaitSent and WaitEnd tell
// how the drop goes.
bool XdndDrop::Start(POINT at, const std::vector<fs::path>& files, bool wait_for_answer, std::wstring& error) {
  const auto helper = WindowsPathOf(helper_);
  const auto result = UnixPathOf(result_);
  if (!helper || !result) {
    error = L"no Unix side (is this Wine?)";
    return false;
  }
  // The Unix program gets ASCII only: the files as URIs with every other byte percent-encoded.
  auto ascii = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  };
  std::wstring command = QuotedArgument(helper->wstring());
  if (!wait_for_answer) command += L" --no-wait";
  // The state file's path goes as a plain argument and not as a URI, so it is tested rather than
  // encoded; a space in it is refused as well.
  if (!ascii(*result)) {
    error = L"the result file's Unix path is not ASCII";
    return false;
  }
  command += L" " + QuotedArgument(fs::path(*result).wstring());
  // Wine's X windows lie where Windows' virtual screen does, from its corner.
  command += L" " + std::to_wstring(at.x - GetSystemMetrics(SM_XVIRTUALSCREEN)) + L" " +
             std::to_wstring(at.y - GetSystemMetrics(SM_YVIRTUALSCREEN));
  for (const fs::path& file : files) {
    const auto unix_path = UnixPathOf(file);
    if (!unix_path) {
      error = L"no Unix path for " + file.wstring();
      return false;
    }
    std::wstring uri = L"file://";
    // Bytes are taken unsigned so that those above 0x7F print as two hex digits: a space becomes
    // %20 and ä, two bytes in UTF-8, becomes %C3%A4. Slashes stay, as they part the path.
    for (const unsigned char c : *unix_path) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                         c == '-' || c == '_' || c == '.' || c == '~';
      if (plain) {
        uri.push_back(static_cast<wchar_t>(c));
      } else {
        wchar_t hex[4];
        swprintf(hex, 4, L"%%%02X", c);
        uri += hex;
      }
    }
    command += L" " + uri;
  }
  std::error_code ec;
  // A state left by an earlier drop would make WaitSent and WaitEnd answer at once.
  fs::remove(result_, ec);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Wine runs a Unix program itself; it gives no handle to wait on, so the state file tells.
  if (!CreateProcessW(helper->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error = L"CreateProcessW failed with error " + std::to_wstring(GetLastError());
    return false;
  }
  if (pi.hThread != nullptr) CloseHandle(pi.hThread);
  if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
  return true;
}

// The first word of the state file, or an empty string while the file is missing or empty.
std::string XdndDrop::State() const {
  std::ifstream in(result_);
  std::string word;
  in >> word;
  return word;
}

bool XdndDrop::WaitSent(std::chrono::milliseconds limit) {
  // Any word will do: a drop that has already ended was seen through too, even if "sent" itself
  // was missed between two looks.
  return WaitUntil([this] { return !State().empty(); }, limit);
}

std::optional<std::string> XdndDrop::WaitEnd(std::chrono::milliseconds limit) {
  std::string state;
  // "sent" is only a stage on the way; any other word is the end. The word is kept as it was
  // tested, so the one returned cannot differ from it.
  if (!WaitUntil([&] { return !(state = State()).empty() && state != "sent"; }, limit)) return std::nullopt;
  return state;
}

HCURSOR CursorAt(int x, int y) {
  SetCursorPos(x, y);
  HCURSOR shown = nullptr;
  WaitUntil(
      [&] {
        CURSORINFO info{};
        info.cbSize = sizeof info;
        GetCursorInfo(&info);
        // The window under the pointer sets its cursor some time after the move, so a cursor
        // counts only when two looks in a row agree. The first look never does, as `shown` starts
        // out null. After two seconds the last one seen is returned.
        const bool steady = info.hCursor != nullptr && info.hCursor == shown;
        shown = info.hCursor;
        return steady;
      },
      std::chrono::milliseconds(2000));
  return shown;
}

HCURSOR CursorOver(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return CursorAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// C:\a becomes \\?\C:\a and \\server\share becomes \\?\UNC\server\share, forms that may exceed
// MAX_PATH. The path must already be absolute.
std::wstring Extended(const fs::path& path) {
  std::wstring text = path.wstring();
  // Windows does not normalize a path with this prefix, so forward slashes would no longer work as
  // separators.
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.starts_with(L"\\\\?\\")) return text;
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

// Names only, sorted by code unit so that tests can compare them with a fixed list. A folder that
// cannot be read gives an empty list, like one with nothing in it.
std::vector<std::wstring> NamesIn(const fs::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((Extended(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

LongFolder::LongFolder(const fs::path& base, std::size_t length) : path_(base) {
  static const wchar_t* const kLetters[] = {L"ä", L"ж", L"ß", L"ω"};
  made_ = true;
  // Each level adds a separator and 101 characters. From a base of 20 characters and a length of
  // 260, the path grows to 122, 224 and 326, three levels. A base that is already longer gets
  // none.
  for (std::size_t i = 0; path_.native().size() <= length; ++i) {
    path_ /= std::wstring(100, static_cast<wchar_t>(L'a' + i % 26)) + kLetters[i % 4];
    // The first folder made is where the destructor starts removing, so `base` itself stays.
    if (top_.empty()) top_ = path_;
    // After one failure no more folders are created, though path_ still grows to its full length.
    made_ = made_ && CreateDirectoryW(Extended(path_).c_str(), nullptr);
  }
}

LongFolder::~LongFolder() {
  if (!top_.empty()) testutil::RemoveTree(Extended(top_));
}

TempFolder::TempFolder(std::wstring_view prefix) {
  // The process id keeps test programs running side by side apart, and the counter the folders
  // within one; being atomic, it serves several threads.
  static std::atomic<unsigned> counter{0};
  path_ = fs::temp_directory_path() /
          (std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
  std::error_code ec;
  // Process ids come round again, so a folder left by an earlier run may bear this very name.
  fs::remove_all(path_, ec);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Undo what a test made read-only, so that everything can go.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(path_, ec);
}

}  // namespace guitest
