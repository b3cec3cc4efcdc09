// The common file dialogs, message boxes and the system's about box, in Unicode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/window.h"

namespace win32 {

// "Name|pattern|Name|pattern" (the form a filter is written in) to the form OPENFILENAMEW takes:
// each part ended by a NUL, and one more NUL at the end.
std::wstring FilterFromPipes(std::wstring_view filter);

struct FileDialogSpec {
  HWND owner = nullptr;
  std::wstring title;
  std::wstring filter;         // "Name|pattern|..." as FilterFromPipes takes it
  std::wstring file_name;      // offered in the file-name box
  std::wstring initial_dir;    // empty: the system's choice
  std::wstring default_ext;    // without the dot; empty: none
  DWORD flags = OFN_EXPLORER;  // OFN_* flags
  DWORD filter_index = 1;      // the filter entry shown first, 1-based as OPENFILENAMEW counts
};

enum class DialogOutcome { Chosen, Cancelled, Failed };

struct FileDialogResult {
  DialogOutcome outcome = DialogOutcome::Cancelled;
  std::wstring path;       // the chosen file's full path (Chosen)
  DWORD filter_index = 0;  // the filter entry in force when the file was chosen, 1-based (Chosen)
  DWORD error = 0;         // CommDlgExtendedError() (Failed)
};

FileDialogResult RunOpenDialog(const FileDialogSpec& spec);
FileDialogResult RunSaveDialog(const FileDialogSpec& spec);
// What the user is told of a dialog that failed (`kind` "open" or "save"):
// "The open dialog could not be shown (error 12290)."
std::wstring DialogFailedText(std::wstring_view kind, const FileDialogResult& failed);

// MessageBoxW; a null `title` gives the system's default title ("Error").
int ShowMessageBox(HWND owner, std::wstring_view text, const std::optional<std::wstring>& title, UINT flags);
// The boxes the programs show, each with an OK button only: an error (the error icon under the
// system's default title), a piece of information (its icon), and a notice without an icon that
// comes to the foreground, for the end of a long task the user may have turned away from.
void ShowErrorBox(HWND owner, std::wstring_view text);
void ShowInformationBox(HWND owner, std::wstring_view text, std::wstring_view title);
void ShowNoticeBox(HWND owner, std::wstring_view text, std::wstring_view title);

// The system's about box (ShellAboutW), modal to `owner`: `title` in its title bar, `description`
// on its first line, `copyright` below. A null icon shows the system's default one.
bool ShowAboutBox(HWND owner, std::wstring_view title, std::wstring_view description, std::wstring_view copyright,
                  HICON icon = nullptr);

}  // namespace win32
