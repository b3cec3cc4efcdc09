// What a finished extraction has to tell the user, as data: which files were written, which
// failed and why, the bad records, and the time the run took. The window and the console word
// it each in their own way.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "extractor/extraction.h"
#include "extractor/problems.h"

namespace ostrel {

struct RunReport {
  std::vector<OutputReport> written;  // moved into place, in row order
  // Outputs that failed for a reason of their own, in row order (not those that were merely
  // not written, or stopped, because another failed).
  std::vector<OutputReport> failed;
  // The run's own reason (ExtractResult::detail) is among those of `failed`.
  bool reason_named = false;
  BadRecords bad;
};

RunReport ReportOf(const ExtractResult& result);

// "Time: M min S sec", whole seconds.
std::string ElapsedText(std::chrono::milliseconds elapsed);

}  // namespace ostrel
