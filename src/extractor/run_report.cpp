/*
 * Sorts a run's outputs into written and failed ones for the report, and words its duration.
 */
#include "extractor/run_report.h"

namespace ostrel {

RunReport ReportOf(const ExtractResult& result) {
  RunReport report;
  report.bad = result.bad;
  for (const OutputReport& out : result.outputs) {
    if (out.ok) {
      report.written.push_back(out);
    } else if (out.error != kNotWrittenText && out.error != kStoppedText) {
      report.failed.push_back(out);
      // Once one failed output matches, later ones cannot clear this.
      report.reason_named = report.reason_named || out.error == result.detail;
    }
  }
  return report;
}

std::string ElapsedText(std::chrono::milliseconds elapsed) {
  // The cast drops the fraction: 119,999 ms gives "Time: 1 min 59 sec".
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return "Time: " + std::to_string(s / 60) + " min " + std::to_string(s % 60) + " sec";
}

}  // namespace ostrel
