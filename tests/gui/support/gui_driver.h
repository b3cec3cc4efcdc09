// Driving a Windows program from another process as a user would: start it, find its windows and
// controls, click, type, pick, read back texts, states and geometry, answer message boxes and
// file dialogs, read a list view, and take a picture of a window.
//
// Every wait polls with a limit and reports failure (nullptr, false, nullopt) when the limit
// passes; callers turn that into a test failure. Reading a list view of another process assumes
// that process has the same bitness as the caller (the structures are copied as they are).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace guitest {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kWaitLimit{20000};

// Polls `ready` every few milliseconds until it answers true or `limit` has passed.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = kWaitLimit);

// A program started with CreateProcessW; ended (TerminateProcess) if still running at destruction.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts `exe` in `working_dir` with `args` (quoted as CommandLineToArgvW splits them); false
  // with `error` set when the system refuses.
  bool Start(const fs::path& exe, const fs::path& working_dir, std::wstring& error,
             const std::vector<std::wstring>& args = {});
  DWORD Id() const { return pi_.dwProcessId; }
  HANDLE Handle() const { return pi_.hProcess; }
  bool Running() const;
  // The exit code once the process has ended within `limit`, nullopt otherwise.
  std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit = kWaitLimit);
  void Terminate();

 private:
  PROCESS_INFORMATION pi_{};
};

// What a window is.
std::wstring ClassOf(HWND hwnd);
std::wstring TextOf(HWND hwnd);  // WM_GETTEXT, which the system carries across processes
int IdOf(HWND hwnd);
DWORD StyleOf(HWND hwnd);
DWORD ExStyleOf(HWND hwnd);
DWORD ProcessOf(HWND hwnd);
bool IsChecked(HWND button);
bool IsEnabled(HWND hwnd);
bool IsVisible(HWND hwnd);
// GetWindowRect mapped into the client area of the window's parent (the screen for a top-level one).
RECT RectInParent(HWND hwnd);
SIZE ClientSize(HWND hwnd);

// Finding windows. Top-level ones are those of process `pid`; only the visible ones unless asked.
std::vector<HWND> TopLevelWindows(DWORD pid, bool visible_only = true);
std::vector<HWND> Children(HWND parent);     // direct children, in z-order
std::vector<HWND> Descendants(HWND parent);  // all levels
HWND ChildById(HWND parent, int id);         // a direct child
// The first descendant of the class (nullptr: any) whose text equals `text` (nullopt: any).
HWND FindDescendant(HWND parent, const wchar_t* class_name, std::optional<std::wstring_view> text = std::nullopt);
// The first visible top-level window of `pid` that satisfies `match`, waiting up to `limit`.
HWND WaitForTopLevel(DWORD pid, const std::function<bool(HWND)>& match, std::chrono::milliseconds limit = kWaitLimit);
// A dialog (class #32770) of `pid` owned by `owner`; with `visible_only` false also one that is
// made but not shown yet.
HWND FindDialog(DWORD pid, HWND owner, bool visible_only = true);
HWND WaitForDialog(DWORD pid, HWND owner, std::chrono::milliseconds limit = kWaitLimit);
// True once `hwnd` is gone or hidden.
bool WaitForClosed(HWND hwnd, std::chrono::milliseconds limit = kWaitLimit);

// Acting as a user.
// Clicks a button and returns when its handler has run (for handlers that open nothing modal).
void Click(HWND button);
// Clicks a button without waiting for its handler, which may open a modal window.
void PostClick(HWND button);
// Presses `keys` (virtual-key codes) one after the other on the real keyboard (SendInput), then
// lets them go in the reverse order: {VK_CONTROL, 'O'} is Ctrl+O. They go to the foreground
// window, which is made `window` first unless that is null (a popup menu takes the keys of the
// window it belongs to).
void PressKeys(HWND window, std::initializer_list<WORD> keys);
// Moves the mouse to a point of the screen and clicks with the buttons' events `down` and `up`
// (e.g. MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP), as real input (SendInput).
void ClickAt(POINT screen, DWORD down, DWORD up);
// The same with the right button.
void RightClickAt(POINT screen);
// The visible popup menu of `pid` (class #32768), waited for until its thread runs the menu's loop
// (and so takes keys and clicks); nullptr when none shows.
HWND WaitForPopupMenu(DWORD pid, std::chrono::milliseconds limit = kWaitLimit);
// Types each character into an edit (WM_CHAR), as the keyboard would.
void TypeText(HWND edit, std::wstring_view text);
// Replaces an edit's whole text (select all, then type), as a user would.
void ReplaceText(HWND edit, std::wstring_view text);
// Picks item `index` of a drop-down list: the selection moves and the parent hears CBN_SELCHANGE.
void SelectComboItem(HWND combo, int index);
std::vector<std::wstring> ComboItems(HWND combo);
int ComboSelection(HWND combo);

// A message box: its title, its text (the static with id 0xFFFF), its buttons by id, its icon.
struct MessageBoxView {
  std::wstring title;
  std::wstring text;
  std::vector<std::pair<int, std::wstring>> buttons;
  HWND icon = nullptr;  // the SS_ICON static, when there is one
};
std::optional<MessageBoxView> ReadMessageBox(HWND box);
// Presses the dialog's button with `id` (posted: whatever it opens next is not waited for).
bool PressDialogButton(HWND dialog, int id);
// Waits until `dialog` has closed and the thread of `window` has finished what it was doing then:
// afterwards any window that handler opened exists. False when the dialog stays.
bool WaitForDialogToClose(HWND dialog, HWND window);
// How much the icon of a message box looks like `system_icon` (IDI_ERROR, ...), 0 to 1.
double IconLikeness(HWND icon_static, const wchar_t* system_icon);

// The file-name box of a file dialog: the edit in the combo box 1148 (classic dialog) or the
// edit 1152 (IFileDialog).
HWND FileNameBox(HWND dialog);
// The same once the dialog has made and shown it.
HWND WaitForFileNameBox(HWND dialog, std::chrono::milliseconds limit = kWaitLimit);
// Puts `path` into the file-name box and presses OK.
bool AnswerFileDialog(HWND dialog, const fs::path& path);

// A list view of another process, read through a buffer in that process.
struct ListViewRow {
  std::vector<std::wstring> cells;
  bool checked = false;
};
std::vector<ListViewRow> ReadListView(HWND list, int columns);
std::vector<std::wstring> ListViewColumns(HWND list);

// Sends `msg` to a window of another process with an lParam that points at a copy of the `size`
// bytes at `data` made in that process, and copies back what the window left there. The message's
// result, or nullopt when no memory could be had in that process.
std::optional<LRESULT> SendWithData(HWND hwnd, UINT msg, WPARAM wp, void* data, std::size_t size);
template <class T>
std::optional<LRESULT> SendWithData(HWND hwnd, UINT msg, WPARAM wp, T& data) {
  return SendWithData(hwnd, msg, wp, &data, sizeof data);
}

// Pixels of a window as the screen shows them (the window must be on top).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows from the top
  COLORREF At(int x, int y) const;    // as a COLORREF (0x00BBGGRR) for comparing with GetSysColor
};
std::optional<Picture> CaptureWindow(HWND hwnd);
std::optional<Picture> CaptureScreenRect(const RECT& screen_rect);

// A fresh folder under the temporary folder whose name starts with `prefix` (give it characters of
// more than one script to try non-ASCII paths); removed with everything in it at the end, read-only
// files included.
class TempFolder {
 public:
  explicit TempFolder(std::wstring_view prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// `path` (a full path) in the extended-length form "\\?\C:\...", which every Windows takes
// whatever its length.
std::wstring Extended(const fs::path& path);

// The names in a folder of any length, sorted (std::filesystem of MinGW's library cannot list a
// folder given in the extended-length form).
std::vector<std::wstring> NamesIn(const fs::path& folder);

// A folder whose path has more than `length` characters, nested folders in `base` whose names
// have letters of more than one script; made, and removed with everything in it, through
// extended-length paths, so that this works on a Windows without long paths as well.
class LongFolder {
 public:
  explicit LongFolder(const fs::path& base, std::size_t length = 300);
  ~LongFolder();
  LongFolder(const LongFolder&) = delete;
  LongFolder& operator=(const LongFolder&) = delete;
  const fs::path& Path() const { return path_; }
  bool Made() const { return made_; }

 private:
  fs::path top_;  // the outermost folder made
  fs::path path_;
  bool made_ = false;
};

// Moves the mouse to a point of the screen, or to the middle of a window, and gives the cursor
// shown there once it is steady (the same twice in a row; the window sets it when it sees the
// mouse move). Another program's cursor handles mean nothing here: compare them with each other.
HCURSOR CursorAt(int x, int y);
HCURSOR CursorOver(HWND hwnd);
// Renders `icon` at the system's icon size over `background`.
Picture RenderIcon(HICON icon, COLORREF background);
// The share of equal pixels of two pictures of the same size (0 when the sizes differ).
double Likeness(const Picture& a, const Picture& b);
bool SaveBitmap(const Picture& picture, const fs::path& file);

// The folder of the running test program.
fs::path ProgramFolder();
// The folder that holds the programs under test (Pellum.exe, Ostrel.exe): the one the environment
// variable PO_PROGRAM_DIR names when it is set (a Windows path, or under Wine also an absolute
// path of the Unix side, e.g. the programs of a release zip), else the folder of the test
// program, where the build copies them.
fs::path ProgramsUnderTest();

// The application manifest of a program file (resource type 24, id 1), read without running it;
// empty when it has none.
std::string ManifestOf(const fs::path& exe);

bool UnderWine();
// The Unix path of a file under Wine; nullopt elsewhere.
std::optional<std::string> UnixPath(const fs::path& path);
// Keeps a picture of `window` (which must be on top) as `stem` + ".png", taken by the X server's
// `import` where the test runs under Wine and the program is there, else as `stem` + ".bmp" from
// the screen's pixels. The file written, or nullopt.
std::optional<fs::path> SaveScreenshot(HWND window, const fs::path& stem);
// The same for a rectangle of the screen (what is on top there).
std::optional<fs::path> SaveScreenshotOf(const RECT& screen_rect, const fs::path& stem);

// A program under test (L"Ostrel.exe", L"Pellum.exe") in ProgramsUnderTest().
fs::path ProgramUnderTest(std::wstring_view file_name);

// `arg` quoted, where needed, so that CommandLineToArgvW gives it back as it is.
std::wstring QuotedArgument(std::wstring_view arg);

// Under Wine: the Unix path of a Windows path and back (Wine's wine_get_unix_file_name and
// wine_get_dos_file_name); nullopt elsewhere, or when there is none.
std::optional<std::string> UnixPathOf(const fs::path& path);
std::optional<fs::path> WindowsPathOf(const std::string& unix_path);

// Files dropped on the window under a point of the screen by an X client of Wine's X display,
// through the XDND protocol, as a Linux file manager drops them (the program
// tests/gui/support/xdnd_drop, which Wine starts as a Unix program). Wine turns such a drop into
// a real WM_DROPFILES, an HDROP of the window's process, for a window that takes dropped files.
// Under Wine only.
class XdndDrop {
 public:
  // Whether this build has xdnd_drop and runs under Wine.
  static bool Available();
  // `helper`: the Unix path of xdnd_drop; by default the one this build made.
  explicit XdndDrop(std::string helper = DefaultHelper());
  XdndDrop(const XdndDrop&) = delete;
  XdndDrop& operator=(const XdndDrop&) = delete;

  // Starts dropping `files` at the screen point `at`. The drop waits for the window's answer to
  // where it is (XdndStatus) before it lets go, unless `wait_for_answer` is false: then it lets go
  // at once, for a window whose thread is held and will read everything when it goes on.
  bool Start(POINT at, const std::vector<fs::path>& files, bool wait_for_answer, std::wstring& error);
  // Waits until the X server has taken the whole drop ("sent"), or the drop is over.
  bool WaitSent(std::chrono::milliseconds limit = kWaitLimit);
  // The end of the drop: "finished" once the window's side has taken it (Wine has posted
  // WM_DROPFILES), or "refused", "no-target", "timeout", "error"; nullopt when none comes.
  std::optional<std::string> WaitEnd(std::chrono::milliseconds limit = kWaitLimit);

 private:
  static std::string DefaultHelper();
  std::string State() const;

  std::string helper_;
  TempFolder folder_{L"xdnd-drop-"};  // where the helper writes its state, a name in ASCII
  fs::path result_;
};

}  // namespace guitest
