// What the extractor window tells the user after a run and after a check, and how the progress
// bar counts a file of any size: plain functions, so tested without a window.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "run_report.h"

namespace ostrel {
namespace {

// Fixes the exact texts shown after a run and after a check, and the sums behind the progress bar.
// Results are put together by hand, without reading a superfile, handed to the text functions and
// compared as whole strings, so wording, order and line breaks all count. Lines are joined with
// \r\n and the last one has no break after it. An empty string means there is nothing to tell the
// user.
OutputReport Written(const std::string& path) { return {"name", path, 16, true, ""}; }
OutputReport NotWritten(const std::string& path) { return {"name", path, 0, false, kNotWrittenText}; }
// An output with a reason of its own, which the report shows as a line of path, colon and reason.
OutputReport Failed(const std::string& path, const std::string& why) { return {"name", path, 0, false, why}; }

// The field is the text of the file-name box. It matters for a missing file, where an empty box
// gets "No SHX file chosen" instead of a path in quotes.
struct ReportCase {
  const char* name;
  ExtractResult result;
  std::string field;
  std::string want;
};

TEST(RunReport, TellsWhatWentWrongAndNothingWhenAllWentWell) {
  const std::string field = "C:\\fw\\phone.shx";
  // The last two arguments default to empty, so a case names damaged records or problems only when
  // it is about them.
  auto result = [](ExtractError error, std::string detail, std::vector<OutputReport> outputs, BadRecords bad = {},
                   std::vector<Problem> problems = {}) {
    ExtractResult r;
    r.error = error;
    r.detail = std::move(detail);
    r.outputs = std::move(outputs);
    r.bad = bad;
    r.problems = std::move(problems);
    return r;
  };
  // A run that wrote every file names the damaged records among its problems.
  const auto damaged = [](BadRecords bad) {
    // Carries the same facts as a BadRecords value over into a Problem. The address is optional,
    // since a record can be cut off before it, and the text then gives the file offset alone.
    Problem p{.kind = ProblemKind::Damaged, .records = bad.count, .starts_inside = bad.starts_inside};
    p.offset = bad.first_offset;
    p.address = bad.first_address;
    return std::vector<Problem>{p};
  };
  const std::string kinds = std::string("(") + kBadRecordKinds + ")";
  const std::string bad_line =
      "3 damaged records " + kinds + ", written as far as read; the first at address 0A0B0C0D, file offset 8190";
  // The members are count, first address and first offset. The address is printed as eight hex
  // digits with its leading zero, the offset in decimal.
  const BadRecords three = {3, 0x0A0B0C0D, 8190};
  const Problem no_end{.kind = ProblemKind::NoEndRecord};
  const Problem empty{.kind = ProblemKind::EmptyCodeGroup, .code_group = 5};
  // The heading depends on the outputs: "Some code groups were not written" if at least one was,
  // otherwise "Nothing was written". Damaged records come from the problems after a full run and
  // from the bad member after a failure; the "bad records" case fills both and still expects the
  // line once. A run that was stopped gives no text although its output is missing.
  const ReportCase cases[] = {
      {"all written", result(ExtractError::None, "", {Written("a.smg"), Written("b.smg")}), field, ""},
      {"nothing ticked", result(ExtractError::None, "", {}), field, ""},
      {"stopped by a close", result(ExtractError::Stopped, kStoppedText, {NotWritten("a.smg")}), field, ""},
      {"no such file", result(ExtractError::NoSuchFile, "no such file", {}), field,
       "No such file: \"C:\\fw\\phone.shx\""},
      {"empty field", result(ExtractError::NoSuchFile, "no such file", {}), "", "No SHX file chosen"},
      {"wrong magic", result(ExtractError::NotASuperfile, "", {}), field, "File haven`t SHX format"},
      {"unreadable", result(ExtractError::NotASuperfile, "access denied", {}), field,
       "File haven`t SHX format\r\naccess denied"},
      {"another file's table, or the file changed since it was listed",
       result(ExtractError::TableChanged, "the code-group table of \"C:\\fw\\phone.shx\" is not the one listed",
              {NotWritten("a.smg")}),
       field,
       "Nothing was written: the list shows another file's code groups, not those of \"C:\\fw\\phone.shx\" as it "
       "is now; open the file first"},
      {"shared output", result(ExtractError::SharedOutput, "two code groups would be written to \"x.smg\"", {}), field,
       "Nothing was written: two code groups would be written to \"x.smg\""},
      {"one output cannot be created",
       result(ExtractError::OutputFailed, "cannot create \"b.smg\": denied",
              {NotWritten("a.smg"), Failed("b.smg", "cannot create \"b.smg\": denied"), NotWritten("c.smg")}),
       field, "Nothing was written:\r\nb.smg: cannot create \"b.smg\": denied"},
      {"one output not moved into place",
       result(ExtractError::OutputFailed, "cannot replace \"b.smg\": read-only",
              {Written("a.smg"), Failed("b.smg", "cannot replace \"b.smg\": read-only"),
               Failed("c.smg", "cannot replace \"c.smg\": busy")}),
       field,
       "Some code groups were not written:\r\nb.smg: cannot replace \"b.smg\": read-only\r\n"
       "c.smg: cannot replace \"c.smg\": busy"},
      {"superfile not read to its end",
       result(ExtractError::ReadFailed, "cannot read \"C:\\fw\\phone.shx\" to its end", {NotWritten("a.smg")}), field,
       "Nothing was written:\r\ncannot read \"C:\\fw\\phone.shx\" to its end"},
      {"bad records", result(ExtractError::None, "", {Written("a.smg")}, three, damaged(three)), field, bad_line},
      {"one bad record", result(ExtractError::None, "", {Written("a.smg")}, {}, damaged({1, 0xFFFFFFFF, 9000})), field,
       "1 damaged record " + kinds + ", written as far as read; the first at address FFFFFFFF, file offset 9000"},
      {"cut off before its address",
       result(ExtractError::None, "", {Written("a.smg")}, {}, damaged({1, std::nullopt, 262000})), field,
       "1 damaged record " + kinds +
           ", written as far as read; the first at file offset 262000 (no address could be read)"},
      {"a count that takes in the records after it",
       result(ExtractError::None, "", {Written("a.smg")}, {}, damaged({1, 0x10, 9000, 5})), field,
       "1 damaged record " + kinds +
           ", written as far as read; the first at address 00000010, file offset 9000; "
           "their counts take in 5 record starts after them, lost with them"},
      {"problems, one line each, the most serious first",
       result(ExtractError::None, "", {Written("a.smg")}, three, {no_end, damaged(three)[0], empty}), field,
       "no end record (S7): the file may have been cut short\r\n" + bad_line +
           "\r\nno record writes to CG5: its image is empty"},
      {"failure and bad records",
       result(ExtractError::OutputFailed, "cannot write \"a.smg\": disk full",
              {Failed("a.smg", "cannot write \"a.smg\": disk full")}, three),
       field, "Nothing was written:\r\na.smg: cannot write \"a.smg\": disk full\r\n" + bad_line},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunReportText(c.result, c.field), c.want);
  }
}

// A checked superfile with `records` records of `bytes` bytes in each of `groups` code groups.
SuperfileCheck Checked(int groups, std::uint64_t records, std::uint64_t bytes, std::vector<Problem> problems = {}) {
  SuperfileCheck check;
  // The counts are per code group and the verdict adds them up: two groups of 30 records and 960
  // bytes read as 60 records and 1920 bytes.
  for (int g = 0; g < groups; ++g) {
    CodeGroupCheck c;
    c.number = g;
    c.records = records;
    c.bytes = bytes;
    check.code_groups.push_back(c);
  }
  // The verdict hangs on this list, not on the counts: without problems even a superfile with 0
  // code groups is called whole.
  check.problems = std::move(problems);
  return check;
}

TEST(CheckText, SaysWhetherTheSuperfileIsWholeAndListsAtMostTenProblemsMostSeriousFirst) {
  const Problem no_end{.kind = ProblemKind::NoEndRecord};
  const auto empty = [](int cg) { return Problem{.kind = ProblemKind::EmptyCodeGroup, .code_group = cg}; };
  const std::string no_end_line = "no end record (S7): the file may have been cut short";
  // Twelve problems of equal weight, two more than the verdict lists, so they also show that
  // equals keep the order they were given in.
  std::vector<Problem> twelve;
  std::string ten_lines;
  for (int cg = 0; cg < 12; ++cg) {
    twelve.push_back(empty(cg));
    // Only CG0 to CG9 get a line; the other two become "and 2 more". The break stands in front of
    // each line because the text is added straight after "is not whole:".
    if (cg < 10) ten_lines += "\r\nno record writes to CG" + std::to_string(cg) + ": its image is empty";
  }
  const struct {
    const char* name;
    SuperfileCheck check;
    std::string want;
  } cases[] = {
      {"whole", Checked(2, 30, 960), "\"fw.shx\" is whole: 2 code groups, 60 records, 1920 bytes of data."},
      {"whole, one of each", Checked(1, 1, 1), "\"fw.shx\" is whole: 1 code group, 1 record, 1 byte of data."},
      {"whole and empty", Checked(0, 0, 0), "\"fw.shx\" is whole: 0 code groups, 0 records, 0 bytes of data."},
      {"one problem", Checked(1, 1, 32, {no_end}), "\"fw.shx\" is not whole:\r\n" + no_end_line},
      {"the most serious first, whatever the order given", Checked(1, 1, 32, {empty(5), no_end}),
       "\"fw.shx\" is not whole:\r\n" + no_end_line + "\r\nno record writes to CG5: its image is empty"},
      {"ten lines and the count of the others", Checked(12, 0, 0, twelve),
       "\"fw.shx\" is not whole:" + ten_lines + "\r\nand 2 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckVerdictText(c.check, "fw.shx"), c.want);
  }
}

TEST(CheckText, SaysWhyThereIsNoVerdict) {
  // Sets just the error and its detail, as a check that came to no verdict has no counts to show.
  const auto failed = [](CheckError error, std::string detail) {
    SuperfileCheck check;
    check.error = error;
    check.detail = std::move(detail);
    return check;
  };
  const std::string file = "C:\\fw\\phone.shx";
  // The detail appears only under "File haven`t SHX format", on a line of its own. For a missing
  // file it is dropped, and for a read failure the text is made from the path, even with an empty
  // detail. No error gives an empty string.
  const struct {
    const char* name;
    SuperfileCheck check;
    std::string want;
  } cases[] = {
      {"checked", failed(CheckError::None, ""), ""},
      {"gone", failed(CheckError::NoSuchFile, "no such file"), "No such file: \"C:\\fw\\phone.shx\""},
      {"replaced by another file", failed(CheckError::NotASuperfile, ""), "File haven`t SHX format"},
      {"unreadable", failed(CheckError::NotASuperfile, "access denied"), "File haven`t SHX format\r\naccess denied"},
      {"cut short while read", failed(CheckError::ReadFailed, ""), "cannot read \"C:\\fw\\phone.shx\" to its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckFailureText(c.check, file), c.want);
  }
}

TEST(RunReport, ProgressFitsAnyFileSizeIntoTheBarsIntRange) {
  // The shift is the number of halvings that bring the total down to INT_MAX or less. 5 GiB is
  // 5368709120; one halving gives 2684354560, still too large, and the second gives 1342177280.
  // For the largest 64-bit total, 33 halvings leave exactly INT_MAX.
  const struct {
    std::uint64_t total;
    int shift;
  } cases[] = {
      {0, 0},
      {1, 0},
      {288000, 0},
      {static_cast<std::uint64_t>(INT_MAX), 0},
      {static_cast<std::uint64_t>(INT_MAX) + 1, 1},  // 2 GiB
      {5ull << 30, 2},                               // 5 GiB
      {~std::uint64_t{0}, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const int shift = ProgressShift(c.total);
    EXPECT_EQ(shift, c.shift);
    // The whole file in units is the bar's upper end, so it must be counted with the same shift as
    // the positions.
    const int range = ProgressUnits(c.total, shift);
    // A negative number would mean that the total did not fit into an int after the shift.
    EXPECT_GE(range, 0);
    EXPECT_LE(static_cast<std::uint64_t>(range), static_cast<std::uint64_t>(INT_MAX));
    // Half-way through the file is half-way along the bar, give or take one unit.
    const int half = ProgressUnits(c.total / 2, shift);
    // Rounding down may cost one unit: a total of 1 has its half at 0 and its range at 1. The
    // doubling is done in long long so that it cannot overflow an int.
    EXPECT_LE(std::abs(2 * static_cast<long long>(half) - range), 1);
  }
}

}  // namespace
}  // namespace ostrel
