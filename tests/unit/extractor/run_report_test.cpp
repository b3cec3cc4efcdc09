// What a finished run has to tell: the outputs written, those that failed for a reason of their
// own, whether the run's reason is among theirs, the bad records, and the time text.
#include "extractor/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Each of the four builders makes one kind of output that ReportOf() must tell apart: the flag
// marks a written one, and the text separates the rest. kNotWrittenText and kStoppedText stand for
// a reason that lies elsewhere, so such an output belongs in neither list of the report.
OutputReport Written(const std::string& path) { return {"name", path, 16, true, ""}; }
OutputReport NotWritten(const std::string& path) { return {"name", path, 0, false, kNotWrittenText}; }
OutputReport Stopped(const std::string& path) { return {"name", path, 0, false, kStoppedText}; }
OutputReport Failed(const std::string& path, const std::string& why) { return {"name", path, 0, false, why}; }

// Reduces outputs to their paths, in order, so that EXPECT_EQ checks both which outputs a list
// holds and how they are ordered.
std::vector<std::string> Paths(const std::vector<OutputReport>& outputs) {
  std::vector<std::string> paths;
  for (const OutputReport& out : outputs) paths.push_back(out.path);
  return paths;
}

TEST(RunReport, SortsTheOutputsAndFindsTheRunsReason) {
  struct Case {
    const char* name;
    ExtractError error;
    std::string detail;
    std::vector<OutputReport> outputs;
    std::vector<std::string> written;
    std::vector<std::string> failed;
    // True where the run's own detail is also the text of a failed output, as "cannot create b"
    // is. The stopped run has kStoppedText in both places and still expects false, since a stopped
    // output does not count as failed.
    bool reason_named;
  };
  const Case cases[] = {
      {"all written", ExtractError::None, "", {Written("a"), Written("b")}, {"a", "b"}, {}, false},
      {"nothing ticked", ExtractError::None, "", {}, {}, {}, false},
      {"one cannot be created, the others not written",
       ExtractError::OutputFailed,
       "cannot create b",
       {NotWritten("a"), Failed("b", "cannot create b"), NotWritten("c")},
       {},
       {"b"},
       true},
      {"some moved into place, two refused",
       ExtractError::OutputFailed,
       "cannot replace b",
       {Written("a"), Failed("b", "cannot replace b"), Failed("c", "cannot replace c")},
       {"a"},
       {"b", "c"},
       true},
      {"read failure: nobody's own",
       ExtractError::ReadFailed,
       "cannot read x to its end",
       {NotWritten("a")},
       {},
       {},
       false},
      {"stopped", ExtractError::Stopped, kStoppedText, {Stopped("a"), Stopped("b")}, {}, {}, false},
      {"shared output names both",
       ExtractError::SharedOutput,
       "two code groups would be written to \"f\"",
       {Failed("f", "two code groups would be written to \"f\""),
        Failed("F", "two code groups would be written to \"f\"")},
       {},
       {"f", "F"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractResult result;
    result.error = c.error;
    result.detail = c.detail;
    result.outputs = c.outputs;
    // The same bad records go into each case, so they must come through whether the run finished,
    // failed or was stopped.
    result.bad = {2, 0x10000000u, 9000};
    const RunReport report = ReportOf(result);
    EXPECT_EQ(Paths(report.written), c.written);
    EXPECT_EQ(Paths(report.failed), c.failed);
    EXPECT_EQ(report.reason_named, c.reason_named);
    EXPECT_EQ(report.bad.count, 2u);
    EXPECT_EQ(report.bad.first_address, 0x10000000u);
    EXPECT_EQ(report.bad.first_offset, 9000u);
  }
}

TEST(RunReport, ElapsedTimeInWholeMinutesAndSeconds) {
  using std::chrono::milliseconds;
  // The time is cut to whole seconds, not rounded: 59999 ms gives 59 sec. Minutes are the largest
  // unit, so three hours, converted to 10800000 ms, read 180 min.
  const struct {
    milliseconds elapsed;
    const char* text;
  } cases[] = {
      {milliseconds(125000), "Time: 2 min 5 sec"},    {milliseconds(994), "Time: 0 min 0 sec"},
      {milliseconds(59999), "Time: 0 min 59 sec"},    {milliseconds(60000), "Time: 1 min 0 sec"},
      {milliseconds(8192), "Time: 0 min 8 sec"},      {milliseconds(0), "Time: 0 min 0 sec"},
      {std::chrono::hours(3), "Time: 180 min 0 sec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ElapsedText(c.elapsed), c.text);
  }
}

}  // namespace
}  // namespace ostrel
