// The form in which a path goes to the file functions of Windows.
//
// Windows limits a plain path to 260 characters (MAX_PATH) unless the system's long-path setting
// is on and the program declares itself long-path aware; neither can be counted on (the setting
// is off by default and missing before Windows 10). A path in the extended-length form,
// "\\?\C:\..." or "\\?\UNC\server\share\...", may have about 32767 characters everywhere. The
// system takes such a path as it stands: it neither makes it absolute, nor resolves "." and "..",
// nor turns '/' into '\', nor drops trailing dots and spaces. So a path is first made full by the
// system's own rules (GetFullPathNameW), which is what a plain path would have been given, and
// only then prefixed: both name the same file.
//
// Every file-system call of the Windows build goes through SystemPath(); messages keep naming the
// path as the user gave it.
#pragma once

#include <string>
#include <string_view>

#include "common/path.h"

namespace common {

// The extended-length form of a full path: "C:\x" becomes "\\?\C:\x" and "\\server\share\x"
// becomes "\\?\UNC\server\share\x". A path already in that form ("\\?\", "\??\"), one in the
// device namespace ("\\.\COM1"), and anything that is not a full path (relative, rooted without
// a drive, empty) are returned as they are. Pure: the same on every platform.
std::wstring ExtendedLengthForm(std::wstring_view full_path);

#ifdef _WIN32
// `path` made full as the system makes a plain path full (GetFullPathNameW): against the current
// folder, "." and ".." resolved, '/' turned into '\', trailing dots and spaces dropped; of any
// length. As given when the system cannot.
std::wstring FullPath(const Path& path);

// The path as the file functions of Windows should be given it: FullPath() in the extended-length
// form. A path already in that form is returned as it stands. A path whose file name is a
// reserved device name (NUL, COM1, ...; see IsReservedDeviceName) is returned as given, so that it
// still names the device it names for every program, never a file of that name. An empty path
// stays empty.
std::wstring SystemPath(const Path& path);
#endif

}  // namespace common
