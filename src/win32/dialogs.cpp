#include "win32/dialogs.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

namespace win32 {

std::wstring FilterFromPipes(std::wstring_view filter) {
  std::wstring out;
  out.reserve(filter.size() + 2);
  // "A|*.a" has 5 characters and becomes 7: A, NUL, *.a, then the two NULs that close the last
  // part and the list.
  for (const wchar_t c : filter) out.push_back(c == L'|' ? L'\0' : c);
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

namespace {

// Enough for any path the system hands out, long paths included.
constexpr std::size_t kPathBuffer = 32768;

FileDialogResult Run(const FileDialogSpec& spec, BOOL(APIENTRY* run)(OPENFILENAMEW*)) {
  std::vector<wchar_t> file(kPathBuffer, L'\0');
  // copy() adds no terminator; the last element is left out so that the zero fill supplies one,
  // and a longer name is cut to 32767 characters.
  spec.file_name.copy(file.data(), std::min(spec.file_name.size(), file.size() - 1));
  const std::wstring filter = FilterFromPipes(spec.filter);

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = spec.owner;
  // The test is on the spec's filter because the converted one is never empty: it holds two NULs
  // even for empty input. It is a named local since `ofn` only points to it while the dialog runs.
  ofn.lpstrFilter = spec.filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = spec.filter_index;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = spec.initial_dir.empty() ? nullptr : spec.initial_dir.c_str();
  ofn.lpstrTitle = spec.title.empty() ? nullptr : spec.title.c_str();
  ofn.lpstrDefExt = spec.default_ext.empty() ? nullptr : spec.default_ext.c_str();
  ofn.Flags = spec.flags;

  FileDialogResult result;
  if (run(&ofn)) {
    result.outcome = DialogOutcome::Chosen;
    result.path = file.data();
    result.filter_index = ofn.nFilterIndex;
  } else {
    // Cancelling and failing both return FALSE; only a zero extended error tells a cancel. It is
    // read at once, before another common dialog can replace it.
    result.error = CommDlgExtendedError();
    result.outcome = result.error == 0 ? DialogOutcome::Cancelled : DialogOutcome::Failed;
  }
  return result;
}

}  // namespace

FileDialogResult RunOpenDialog(const FileDialogSpec& spec) { return Run(spec, GetOpenFileNameW); }
FileDialogResult RunSaveDialog(const FileDialogSpec& spec) { return Run(spec, GetSaveFileNameW); }

std::wstring DialogFailedText(std::wstring_view kind, const FileDialogResult& failed) {
  return L"The " + std::wstring(kind) + L" dialog could not be shown (error " + std::to_wstring(failed.error) + L").";
}

int ShowMessageBox(HWND owner, std::wstring_view text, const std::optional<std::wstring>& title, UINT flags) {
  const std::wstring t(text);
  return MessageBoxW(owner, t.c_str(), title ? title->c_str() : nullptr, flags);
}

void ShowErrorBox(HWND owner, std::wstring_view text) {
  ShowMessageBox(owner, text, std::nullopt, MB_OK | MB_ICONERROR);
}

void ShowInformationBox(HWND owner, std::wstring_view text, std::wstring_view title) {
  ShowMessageBox(owner, text, std::wstring(title), MB_OK | MB_ICONINFORMATION);
}

void ShowNoticeBox(HWND owner, std::wstring_view text, std::wstring_view title) {
  ShowMessageBox(owner, text, std::wstring(title), MB_OK | MB_SETFOREGROUND);
}

bool ShowAboutBox(HWND owner, std::wstring_view title, std::wstring_view description, std::wstring_view copyright,
                  HICON icon) {
  // ShellAboutW takes both texts in one argument and splits them at the '#', so `title` must not
  // contain one.
  const std::wstring app = std::wstring(title) + L"#" + std::wstring(description);
  const std::wstring other(copyright);
  return ShellAboutW(owner, app.c_str(), other.c_str(), icon) != 0;
}

}  // namespace win32
