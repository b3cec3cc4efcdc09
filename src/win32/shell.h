// What the shell hands a program: the arguments of its command line (a file opened from Explorer
// arrives as the first one), and the files dropped on its window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/window.h"  // <windows.h> before <shellapi.h>

#include <shellapi.h>

namespace win32 {

// A command line split into its arguments as CommandLineToArgvW splits it: blanks separate,
// quotes group ("a b"), backslashes before a quote escape it; the first is the program's name.
std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line);
// The running program's arguments, without its own name.
std::vector<std::wstring> CommandLineArguments();

// Lets files be dropped on `window` (DragAcceptFiles): it then receives WM_DROPFILES.
void AcceptDroppedFiles(HWND window);
// The files of a drop (the HDROP that WM_DROPFILES carries), in the order given, each name whole
// whatever its length. The drop is finished (DragFinish): the handle is gone afterwards.
std::vector<std::wstring> TakeDroppedFiles(HDROP drop);

}  // namespace win32
