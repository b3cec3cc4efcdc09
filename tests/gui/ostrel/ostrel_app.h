// Ostrel.exe under test: a copy in a folder of its own (with a non-ASCII name), the running
// process and its window's controls, and what a user does with them: choosing a file in the open
// dialog, ticking rows, pressing Exctract and answering the boxes that follow.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_driver.h"

namespace ostreltest {

namespace fs = std::filesystem;

inline constexpr wchar_t kCaption[] = L"Ostrel v1.0 by the Ostrel team";
inline constexpr wchar_t kNotSuperfile[] = L"File haven`t SHX format";
inline constexpr int kColumns = 6;

fs::path OstrelExe();  // the one under test (see guitest::ProgramsUnderTest)
std::string Narrow(const std::wstring& w);

// A fresh folder for one test, with a name in more than one script.
class TempFolder : public guitest::TempFolder {
 public:
  TempFolder() : guitest::TempFolder(L"ostrel-gui Острел ü ") {}
};

// The names in a folder, sorted.
std::vector<std::wstring> FolderNames(const fs::path& folder);

class Ostrel {
 public:
  Ostrel() = default;
  ~Ostrel();
  Ostrel(const Ostrel&) = delete;
  Ostrel& operator=(const Ostrel&) = delete;

  // Copies Ostrel.exe into a new folder, where the test may then put files before the start.
  ::testing::AssertionResult Prepare();
  // Starts Ostrel.exe in its folder (made by Prepare() first if need be) with `args`; succeeds
  // once its window shows.
  ::testing::AssertionResult Start(const std::vector<std::wstring>& args = {});

  DWORD Pid() const { return process_.Id(); }
  bool Running() const { return process_.Running(); }
  const fs::path& Folder() const { return folder_->Path(); }
  guitest::Process& Process() { return process_; }

  HWND Main() const { return main_; }
  HWND ShxGroup() const;
  HWND CodeGroup() const;
  HWND LowerGroup() const;
  HWND FileName() const;
  HWND OpenButton() const;
  HWND List() const;
  HWND Status() const;
  HWND ExtractButton() const;
  HWND AboutButton() const;
  HWND Progress() const;

  // Closes the main window as the close box does; the exit code once the process has ended.
  std::optional<DWORD> Close();

 private:
  std::unique_ptr<TempFolder> folder_;
  guitest::Process process_;
  HWND main_ = nullptr;
};

// A box or dialog owned by the main window, waited for.
HWND WaitForOwnedDialog(const Ostrel& app);
// Answers the open dialog with `file`. With `filter` set, first picks that entry (0-based) of the
// file-type list, as the user would.
::testing::AssertionResult ChooseInOpenDialog(HWND dialog, const fs::path& file, std::optional<int> filter = {});
// Clicks the open button and chooses `file`; returns once the window has listed and checked it.
// A superfile that is not whole gets a warning box after the listing: it is answered, and kept in
// `warning` when that is given.
::testing::AssertionResult OpenThroughDialog(const Ostrel& app, const fs::path& file, std::optional<int> filter = {},
                                             std::optional<guitest::MessageBoxView>* warning = nullptr);
// Once an open has been asked for and the file is being listed: waits until the window has listed
// and checked it, answers the warning box (the window's caption as title) if one came, and returns
// what it said; nullopt when none came. Another box (an error) is left up.
std::optional<guitest::MessageBoxView> TakeOpenWarning(const Ostrel& app);
// Whether a box is the warning or the verdict of a check: the window's caption as its title.
bool IsCheckBox(const guitest::MessageBoxView& view);
// Reads a message box; its icon is null when none shows.
std::optional<guitest::MessageBoxView> ReadBox(HWND box);
// Reads the message box that is up, presses OK and waits for it to close.
std::optional<guitest::MessageBoxView> AnswerMessageBox(HWND box);
// Waits for Ostrel to end after it was asked to close, answering any box it shows meanwhile, whose
// title and text go to `boxes_seen`: its exit code, or none when it did not end.
std::optional<DWORD> WaitForExitAnsweringBoxes(Ostrel& app, std::vector<std::wstring>& boxes_seen);
// Waits until no dialog is owned by the main window and the window takes input again.
::testing::AssertionResult WaitForNoDialog(const Ostrel& app);

std::vector<guitest::ListViewRow> Rows(const Ostrel& app);
// Clicks the check box of row `row` with the mouse and waits for its tick to flip.
::testing::AssertionResult ClickCheckBox(const Ostrel& app, int row);

// Posts messages to the program so that all of them wait in its queue before it takes the first:
// its window's thread is held while `post` runs.
::testing::AssertionResult PostTogether(const Ostrel& app, const std::function<void()>& post);

// Presses Exctract (posted) and answers every box until the time box: the error boxes before it,
// and the time box itself.
struct RunBoxes {
  std::vector<guitest::MessageBoxView> errors;
  std::optional<guitest::MessageBoxView> time;
  bool folder_clean_at_time_box = false;  // no temporary file beside the superfile then
};
RunBoxes ExtractAndAnswer(const Ostrel& app, const fs::path& superfile_folder);
// The same, after the caller has posted the clicks itself.
RunBoxes AnswerRunBoxes(const Ostrel& app, const fs::path& superfile_folder);

// A column of the list view of another process: its header text, width and format.
struct ColumnView {
  std::wstring header;
  int width = 0;
  int format = 0;
};
std::vector<ColumnView> ReadColumns(HWND list);

// The texts that the tooltips of the program hold for `tool`, one per tooltip that knows it.
std::vector<std::wstring> ToolTipTexts(const Ostrel& app, HWND tool);

// Opens `cut` (a superfile that is not whole) through the dialog and keeps pictures of the
// warning box and of the code-group list's context menu in the build's tests/gui/screenshots,
// named for `dpi`: ostrel-warning-<dpi>dpi and ostrel-menu-<dpi>dpi.
void KeepCheckScreenshots(const Ostrel& app, const fs::path& cut, unsigned dpi);

// Moves the mouse to a point on the screen and clicks the left button.
void MouseClickAt(POINT screen);

// The progress bar's range and position.
struct ProgressView {
  int low = 0;
  int high = 0;
  int pos = 0;
};
ProgressView ReadProgress(HWND bar);

// The path of a code group's file as the window names it: base + "_" + "# CG" + "(@" + Start + ").smg".
fs::path OutputFile(const fs::path& superfile, const std::wstring& cg, const std::wstring& start);

}  // namespace ostreltest
