#include "win32/shell.h"

namespace win32 {

std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line) {
  // CommandLineToArgvW gives the program's own path for an empty line; an empty line has nothing.
  if (command_line.empty()) return {};
  const std::wstring line(command_line);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> args;
  if (argv == nullptr) return args;
  args.assign(argv, argv + count);
  LocalFree(argv);
  return args;
}

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> args = SplitCommandLine(GetCommandLineW());
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void AcceptDroppedFiles(HWND window) { DragAcceptFiles(window, TRUE); }

std::vector<std::wstring> TakeDroppedFiles(HDROP drop) {
  std::vector<std::wstring> files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length without the terminating NUL; the buffer holds it too.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(static_cast<std::size_t>(length) + 1, L'\0');
    const UINT got = DragQueryFileW(drop, i, name.data(), length + 1);
    name.resize(got);
    files.push_back(std::move(name));
  }
  DragFinish(drop);
  return files;
}

}  // namespace win32
