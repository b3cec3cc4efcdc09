// What a command-line program needs of its surroundings: its arguments as UTF-8 text and the
// folder of its own program file.
#pragma once

#include <string>
#include <vector>

#include "common/path.h"

namespace common {

// The running program's own file (GetModuleFileNameW on Windows, /proc/self/exe elsewhere).
Path ProgramFile();

#ifdef _WIN32
std::vector<std::string> ArgsFromWide(int argc, wchar_t** argv);
#endif

}  // namespace common
