// What the extractor window tells the user about a finished run, in its own words over the
// core's report (extractor/run_report.h), and how it fits a file's size into the progress bar.
// Plain functions, so that they are tested without a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extractor/check.h"
#include "extractor/extraction.h"

namespace ostrel {

// The text of the error box shown before the time box, or an empty text when there is nothing to
// report. It names every output that failed with the system's reason, and the damaged records
// (their count and the first one's address); after a run that wrote every file, each reason why
// one may not be whole (the run's problems, one line each, as ostrel-cli gives them).
// `file_name_text` is the file-name field's text of the run.
// A stopped run reports nothing: the window is closing.
std::string RunReportText(const ExtractResult& result, std::string_view file_name_text);

// The most problem lines a box shows; the others are counted in one more line, "and N more".
inline constexpr std::size_t kMaxProblemLines = 10;

// What the window says of a checked superfile (check.error None) named `file_name` (its name
// without the folder): for one that is not whole, the first line says so and each problem follows
// on a line of its own, the most serious first (SortProblems), at most kMaxProblemLines of them;
// for a whole one, one line with its code groups, records and data bytes. Lines end in "\r\n".
std::string CheckVerdictText(const SuperfileCheck& check, std::string_view file_name);

// The line that says why a check has no verdict (any error but None), naming `file_name_text`.
std::string CheckFailureText(const SuperfileCheck& check, std::string_view file_name_text);

// The progress bar counts in int (PBM_SETRANGE32), so a file of more than 2^31 - 1 bytes is
// counted in units of 2^shift bytes: the smallest shift that brings `total` within range.
int ProgressShift(std::uint64_t total);
inline int ProgressUnits(std::uint64_t bytes, int shift) { return static_cast<int>(bytes >> shift); }

}  // namespace ostrel
