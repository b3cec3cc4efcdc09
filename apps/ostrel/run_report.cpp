/*
 * Puts the outcome of an extraction or a check into words for the window's boxes, and finds the
 * scale that fits a byte total to the progress bar. The texts are built as UTF-8, with CR LF
 * between lines, and the window widens them before it shows them. An empty report means there is
 * nothing to tell, and the window then opens no error box. Nothing here keeps state between calls.
 */
#include "run_report.h"

#include <algorithm>
#include <limits>

#include "common/hex.h"
#include "common/quote.h"
#include "extractor/image_writer.h"
#include "extractor/problems.h"
#include "extractor/run_report.h"
#include "extractor/superfile.h"

namespace ostrel {
namespace {

// The damaged records of a run that failed (a run that finished names them among its problems).
std::string BadRecordsText(const BadRecords& bad) {
  // The empty text makes AddLine add nothing, so a run without damaged records gets no blank line
  // at its end.
  if (bad.count == 0) return {};
  Problem damaged{.kind = ProblemKind::Damaged, .records = bad.count, .starts_inside = bad.starts_inside};
  damaged.offset = bad.first_offset;
  damaged.address = bad.first_address;
  return ProblemText(damaged);
}

// The break goes before a line, and only when text is there already, so a report neither starts
// nor ends with an empty line.
void AddLine(std::string& text, std::string_view line) {
  if (line.empty()) return;
  if (!text.empty()) text += "\r\n";
  text += line;
}

}  // namespace

// Cases that return have their whole text; those that break go on to the damaged records below the
// switch. A finished run must return, or its damage would be told twice.
std::string RunReportText(const ExtractResult& result, std::string_view file_name_text) {
  const RunReport report = ReportOf(result);
  std::string text;
  switch (result.error) {
    case ExtractError::Stopped: return {};
    case ExtractError::NoSuchFile:
      if (file_name_text.empty()) return "No SHX file chosen";
      return "No such file: \"" + std::string(file_name_text) + "\"";
    case ExtractError::NotASuperfile:
      text = kNotSuperfileText;
      AddLine(text, result.detail);  // why the file could not be read, when that was it
      return text;
    case ExtractError::NotListed:  // the window asks only for the code groups it lists
    case ExtractError::TableChanged:
      return "Nothing was written: the list shows another file's code groups, not those of \"" +
             std::string(file_name_text) + "\" as it is now; open the file first";
    case ExtractError::SharedOutput: text = "Nothing was written: " + result.detail; break;
    case ExtractError::None:
      // Every file was written; why one may not be whole, the most serious first.
      for (const Problem& p : result.problems) AddLine(text, ProblemText(p));
      return text;
    case ExtractError::OutputFailed:
    case ExtractError::ReadFailed:
      text = report.written.empty() ? "Nothing was written:" : "Some code groups were not written:";
      if (result.error == ExtractError::ReadFailed) AddLine(text, result.detail);
      for (const OutputReport& out : report.failed) AddLine(text, out.path + ": " + out.error);
      // The general detail stands in when no single output can be blamed. ReadFailed is left out
      // because its detail was added above.
      if (report.failed.empty() && result.error == ExtractError::OutputFailed) AddLine(text, result.detail);
      break;
  }
  AddLine(text, BadRecordsText(report.bad));
  return text;
}

std::string CheckVerdictText(const SuperfileCheck& check, std::string_view file_name) {
  const std::string name = "\"" + std::string(file_name) + "\"";
  if (check.Clean()) {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    for (const CodeGroupCheck& c : check.code_groups) {
      records += c.records;
      bytes += c.bytes;
    }
    // Only 1 takes the singular: 0 gives "0 records".
    const auto count = [](std::uint64_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return name + " is whole: " + count(check.code_groups.size(), "code group", "code groups") + ", " +
           count(records, "record", "records") + ", " + count(bytes, "byte", "bytes") + " of data.";
  }
  // Sorted in a copy, as the check is const; sorting comes before the cut, so the lines dropped
  // are the last in that order.
  std::vector<Problem> problems = check.problems;
  SortProblems(problems);
  std::string text = name + " is not whole:";
  const std::size_t shown = std::min(problems.size(), kMaxProblemLines);
  for (std::size_t i = 0; i < shown; ++i) text += "\r\n" + ProblemText(problems[i]);
  if (problems.size() > shown) text += "\r\nand " + std::to_string(problems.size() - shown) + " more";
  return text;
}

std::string CheckFailureText(const SuperfileCheck& check, std::string_view file_name_text) {
  const std::string file(file_name_text);
  switch (check.error) {
    case CheckError::None: return {};
    case CheckError::NoSuchFile: return "No such file: \"" + file + "\"";  // as a run says it
    case CheckError::NotASuperfile: {
      std::string text = kNotSuperfileText;
      AddLine(text, check.detail);
      return text;
    }
    case CheckError::ReadFailed: return common::CannotReadToItsEnd(file);
    case CheckError::Stopped: return kStoppedText;
  }
  return {};
}

// Finds the smallest shift that brings the total into an int. 2147483647 fits and gives 0;
// 6000000000 is still too big when halved (3000000000) and gives 2 (1500000000). Even the largest
// 64-bit total stops at 33, so the shift stays below the type's width.
int ProgressShift(std::uint64_t total) {
  int shift = 0;
  while ((total >> shift) > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) ++shift;
  return shift;
}

}  // namespace ostrel
