// File names and other texts as one-line messages show them.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` with its control characters written out, so that a message that shows it stays one
// line and cannot steer a terminal: tab, line feed and carriage return as \t, \n, \r, the other
// C0 controls and DEL as \x01 ... \x1f, \x7f, the C1 controls (U+0080 to U+009F, in UTF-8) as
// \u0080 ... \u009f. Everything else, backslashes and bytes that are not UTF-8 among it, stays
// as it is (a Windows path keeps its single backslashes).
std::string EscapeControls(std::string_view text);

// EscapeControls(text) between double quotes: how every message names a file.
std::string Quoted(std::string_view text);

// `cannot read "FILE" to its end`: the one wording for a file that could not be read whole.
std::string CannotReadToItsEnd(std::string_view file);

}  // namespace common
