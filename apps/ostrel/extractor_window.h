// The extractor window: the superfile's path, the list of its code groups with a tick mark each,
// the status label, the progress bar, Exctract and About. The listing, the check and the
// extraction are the extractor core's; the window moves their data into and out of its controls.
//
// A superfile that Open lists is then checked as `ostrel-cli check` checks it, the progress bar
// following the scan; one that is not whole gets a warning box with its problems. The list's
// context menu checks the listed superfile, saves its memory map, and ticks or unticks every row.
// The open button has a tooltip, and Ctrl+O opens as the button does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/check.h"
#include "extractor/extraction.h"
#include "extractor/listing.h"
#include "win32/controls.h"
#include "win32/dpi.h"
#include "win32/main_window.h"

namespace ostrel {

class ExtractorWindow : public win32::MainWindow {
 public:
  ExtractorWindow() = default;
  ~ExtractorWindow() override;

  // Builds the window and its controls and centres it on the screen, not yet shown; files may be
  // dropped on it. A file named by the program's first argument (a relative path taken from the
  // current folder) is opened as soon as the window takes messages. False when the system refuses
  // to create a window.
  bool Build();

 protected:
  void OnCommand(int id, int code, HWND control) override;
  void OnDpiChanged() override;
  void OnFilesDropped(const std::vector<std::wstring>& files) override;
  bool OnCloseRequest() override;
  void OnPostedCall(int id) override;
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  class RunObserver;
  class CheckObserver;
  class RunScope;

  bool CreateControls();
  // Every control and its place at 96 DPI; LayOut() puts them there at the window's DPI, in the
  // message font of that DPI, and sizes the list's columns.
  std::vector<win32::Placement> Placements() const;
  void LayOut();

  void OnOpen();
  // What Open does once it has a path, whoever gave it: the dialog, the command line or a drop.
  void OpenPath(const std::wstring& path);
  // Lists the superfile at `path`; false (the rows before stay) when it is no superfile.
  bool ListSuperfile(const std::wstring& path);
  void OnExtract();

  // Checks the listed superfile with the progress bar following; nullopt when the window is
  // closing, the error box shown when the check could not be made.
  std::optional<SuperfileCheck> CheckListed(const CheckOptions& options);
  // After Open has listed a superfile: a warning box when it is not whole.
  void WarnIfNotWhole();
  // The context menu of the code-group list at `screen`, or below the selected row (the list's
  // corner when none) when the keyboard asked for it.
  void ShowListMenu(std::optional<POINT> screen);
  bool MenuEnabled() const { return !running_ && !listed_path_.empty(); }
  void OnCheckSuperfile();
  void OnSaveMemoryMap();
  void SetAllTicks(bool on);
  void OnAbout();

  // Dispatches every message waiting for this thread, as the message loop would.
  void ProcessPendingMessages();
  void SetStatus(std::wstring_view text);
  void ShowError(std::wstring_view text);

  win32::GroupBox shx_group_;
  win32::GroupBox code_group_;
  win32::GroupBox lower_group_;
  win32::Edit file_name_;
  win32::Button open_;
  win32::ListView list_;
  win32::Label status_;
  win32::Button extract_;
  win32::Button about_;
  win32::ProgressBar progress_;
  win32::ToolTip tooltip_;

  // The rows the list shows, one per item in the same order; Extract reads back only the tick marks.
  std::vector<ListingRow> rows_;

  // The open dialog's memory: the path chosen last (empty after a cancel) and the filter entry
  // in force (1-based, as the layer's dialog counts).
  std::wstring last_path_;
  DWORD filter_index_ = 1;
  // The superfile the rows come from, as it was opened; empty until one is listed.
  std::wstring listed_path_;
  // The full path of the program's first argument until it is opened.
  std::wstring argument_path_;

  // An extraction or a check is under way: further Open and Extract clicks and dropped files are ignored, and
  // a close request stops the run and is carried out once the run has returned.
  bool running_ = false;
  bool stop_requested_ = false;
  bool close_after_run_ = false;
};

}  // namespace ostrel
