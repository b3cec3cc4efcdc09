#include "extractor/problems.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extractor/check.h"
#include "extractor/extraction.h"
#include "extractor/listing.h"
#include "fixture.h"
#include "scan_testing.h"
#include "test_util.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::S3;
using Entries = std::map<int, std::pair<std::uint32_t, std::uint32_t>>;
namespace fs = std::filesystem;

std::string Record(char type, const std::vector<std::uint8_t>& address) {
  std::string s;
  superfile_builder::AppendRecord(s, type, address, {}, "\r\n");
  return s;
}

std::vector<ProblemKind> Kinds(const std::vector<Problem>& problems) {
  std::vector<ProblemKind> kinds;
  for (const Problem& p : problems) kinds.push_back(p.kind);
  return kinds;
}

bool Has(const std::vector<Problem>& problems, ProblemKind kind) {
  return std::any_of(problems.begin(), problems.end(), [&](const Problem& p) { return p.kind == kind; });
}

SuperfileCheck CheckBytes(const std::vector<std::uint8_t>& file) {
  MemorySource source(file);
  return CheckSuperfileSource(source);
}

// Extracts the ticked code groups (by number; every one when empty) of `file`, written to a
// folder of its own, as ostrel-cli and the window do.
ExtractResult ExtractFile(const std::vector<std::uint8_t>& file, const std::vector<int>& numbers = {}) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "fw.shx", file);
  const std::string shx = common::PathText(dir / "fw.shx");
  return ExtractSuperfile(
      {.superfile = shx, .output_base = OutputBase(shx), .code_groups = numbers, .every_code_group = numbers.empty()});
}

// A small whole superfile: an S0, records of two code groups, a record count, an end record.
std::string WholeRecords() {
  std::string r = "S00F000068656C6C6F20202020200000\r\n";
  for (std::uint32_t k = 0; k < 6; ++k) r += S3(0x1000 + 16 * k, Bytes(16, static_cast<std::uint8_t>(k)));
  for (std::uint32_t k = 0; k < 4; ++k) r += S3(0x2000 + 8 * k, Bytes(8, static_cast<std::uint8_t>(k)));
  return r + Record('5', {0x00, 0x0A}) + "S70500001000EA\r\n";
}
const Entries kTable = {{2, {0x1000, 0x10FF}}, {7, {0x2000, 0x20FF}}};

// A superfile cut anywhere (in the header, in the table, in the gap before the records, at
// every character of the record area, line ends and record boundaries included) is never whole:
// check names a problem, and an extraction of every code group reports one.
TEST(CutShort, NoCutIsEverWhole) {
  const std::string records = WholeRecords();
  const std::vector<std::uint8_t> whole = fixture::Superfile(kTable, records);
  const SuperfileCheck full = CheckBytes(whole);
  ASSERT_TRUE(full.Clean()) << ProblemText(full.problems.front());
  EXPECT_TRUE(full.TableComplete());
  EXPECT_TRUE(full.HasEndRecord());
  const ExtractResult full_run = ExtractFile(whole);
  ASSERT_TRUE(full_run.Ok()) << full_run.detail;
  EXPECT_TRUE(full_run.problems.empty());

  // Only the line end after the end record may go: the records are all there.
  const std::size_t end_record_end = whole.size() - 2;
  for (const std::size_t at : {end_record_end, end_record_end + 1}) {
    SCOPED_TRACE("the line end cut at " + std::to_string(at));
    EXPECT_TRUE(CheckBytes({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)}).Clean());
  }
  std::vector<std::size_t> cuts = {13, 500, 948, 960, 1787, 1788, 4000, 8171, 8172};
  for (std::size_t at = kRecordAreaOffset + 1; at < end_record_end; ++at) cuts.push_back(at);
  for (const std::size_t at : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(at));
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    const SuperfileCheck check = CheckBytes(cut);
    ASSERT_EQ(check.error, CheckError::None);
    EXPECT_FALSE(check.Clean());
    EXPECT_EQ(check.TableComplete(), at >= kHeadSize);
    EXPECT_EQ(Has(check.problems, ProblemKind::TableCut), at < kHeadSize);
    EXPECT_FALSE(check.HasEndRecord());
    EXPECT_TRUE(Has(check.problems, ProblemKind::NoEndRecord));
  }
  // The extraction, at every record boundary and inside each line end (and in the header).
  std::vector<std::size_t> boundaries = {13, 1000, 1788, 8172};
  for (std::size_t i = 0; i < records.size(); ++i) {
    if ((records[i] == 'S' || records[i] == '\n') && kRecordAreaOffset + i < end_record_end) {
      boundaries.push_back(kRecordAreaOffset + i);
    }
  }
  for (const std::size_t at : boundaries) {
    SCOPED_TRACE("extraction cut at " + std::to_string(at));
    const ExtractResult run = ExtractFile({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)});
    ASSERT_TRUE(run.Ok()) << run.detail;
    EXPECT_TRUE(Has(run.problems, ProblemKind::NoEndRecord));
    EXPECT_EQ(Has(run.problems, ProblemKind::TableCut), at < kHeadSize);
  }
}

// Each problem alone, as check and an extraction of every code group see it.
TEST(Problems, EachKindAlone) {
  const std::string end = "S70500001000EA\r\n";
  const std::string a = S3(0x1000, Bytes(16));
  const std::string b = S3(0x2000, Bytes(8));
  std::string swallowing = S3(0x1000, Bytes(16));  // its 250 bytes fit in CG0
  swallowing.replace(2, 2, "FF");
  std::string after;
  for (std::uint32_t k = 0; k < 20; ++k) after += S3(0x2000 + 8 * k, Bytes(8));  // 15 taken in
  struct Case {
    const char* name;
    Entries entries;
    std::string records;
    std::vector<ProblemKind> check;    // what check reports
    std::vector<ProblemKind> extract;  // what an extraction of every code group reports
  };
  using K = ProblemKind;
  const Case cases[] = {
      {"whole", kTable, a + b + end, {}, {}},
      {"the table cut", {}, "", {K::TableCut, K::NoEndRecord}, {K::TableCut, K::NoEndRecord}},
      {"no end record", kTable, a + b, {K::NoEndRecord}, {K::NoEndRecord}},
      {"the end record before the last data record", kTable, a + end + b, {K::NoEndRecord}, {K::NoEndRecord}},
      {"the end record cut off", kTable, a + b + end.substr(0, 12), {K::NoEndRecord}, {K::NoEndRecord}},
      {"damaged", kTable, a + S3(0x1010, Bytes(4), "\r\n", true) + b + end, {K::Damaged}, {K::Damaged}},
      {"a count of FF", kTable, swallowing + after + end, {K::Damaged}, {K::Damaged}},
      {"S1 and S2",
       kTable,
       a + Record('1', {0x10, 0x00}) + Record('2', {0, 0x10, 0}) + b + end,
       {K::UnreadDataRecords},
       {K::UnreadDataRecords}},
      {"a wrong record count", kTable, a + b + Record('5', {0x00, 0x03}) + end, {K::RecordCount}, {K::RecordCount}},
      {"a right record count", kTable, a + b + Record('6', {0x00, 0x00, 0x02}) + end, {}, {}},
      {"an empty code group", kTable, a + end, {K::EmptyCodeGroup}, {K::EmptyCodeGroup}},
      {"an empty range that runs downwards is no problem", {{2, {0x1000, 0x10FF}}, {3, {0x30, 0x20}}}, a + end, {}, {}},
      {"bytes past the end", {{2, {0x1000, 0x1007}}}, a + end, {K::PastEnd}, {K::PastEnd}},
      {"bytes written twice: the image is still what the file holds", kTable, a + a + b + end, {K::Rewritten}, {}},
      {"records outside every code group: no image lacks them",
       kTable,
       a + S3(0x9000, {1}) + b + end,
       {K::Outside},
       {}},
      {"overlapping ranges, no record in the shared part",
       {{2, {0x1000, 0x10FF}}, {3, {0x1080, 0x117F}}},
       a + S3(0x1100, {1}) + end,
       {K::Overlap},
       {}},
      {"two entries with the same range: the second gets nothing",
       {{2, {0x1000, 0x10FF}}, {3, {0x1000, 0x10FF}}},
       a + end,
       {K::EmptyCodeGroup, K::Overlap},
       {K::EmptyCodeGroup, K::Overlap}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = fixture::Superfile(c.entries, c.records);
    const auto cut = c.entries.empty() ? std::vector<std::uint8_t>(file.begin(), file.begin() + 1000) : file;
    const SuperfileCheck check = CheckBytes(cut);
    EXPECT_EQ(Kinds(check.problems), c.check);
    for (const Problem& p : check.problems) EXPECT_FALSE(ProblemText(p).empty());
    const ExtractResult run = ExtractFile(cut);
    ASSERT_TRUE(run.Ok()) << run.detail;
    EXPECT_EQ(Kinds(run.problems), c.extract);
  }
}

// What an extraction reports depends on what it was asked to write: code groups not ticked,
// and records outside the ticked ones, are no problem of the run; bytes of a ticked code group
// that went to an earlier ticked one are, with how many.
TEST(Problems, OnlyThoseOfTheCodeGroupsWritten) {
  const Entries entries = {{2, {0x1000, 0x10FF}}, {3, {0x1000, 0x10FF}}, {7, {0x2000, 0x20FF}}};
  const auto file = fixture::Superfile(entries, S3(0x1000, Bytes(16)) + S3(0x1010, Bytes(8)) + "S70500001000EA\r\n");
  EXPECT_TRUE(ExtractFile(file, {0}).problems.empty());  // CG1 and CG5 are not ticked
  EXPECT_EQ(Kinds(ExtractFile(file, {5}).problems), std::vector<ProblemKind>{ProblemKind::EmptyCodeGroup});
  EXPECT_EQ(Kinds(ExtractFile(file, {1}).problems), std::vector<ProblemKind>{});  // CG0 not ticked: CG1 gets all
  const ExtractResult both = ExtractFile(file, {0, 1});
  ASSERT_EQ(both.problems.size(), 2u);
  EXPECT_EQ(both.problems[0].kind, ProblemKind::EmptyCodeGroup);
  EXPECT_EQ(both.problems[0].code_group, 1);
  EXPECT_EQ(both.problems[1].kind, ProblemKind::Overlap);
  EXPECT_EQ(both.problems[1].code_group, 0);
  EXPECT_EQ(both.problems[1].other_code_group, 1);
  EXPECT_EQ(both.problems[1].bytes, 24u);
  EXPECT_EQ(ProblemText(both.problems[1]),
            "24 bytes in the range of CG1 went to CG0, whose range overlaps it: CG1's image lacks them");
}

// The texts name what the user needs to find the place: offsets, addresses, code groups, counts.
TEST(Problems, Texts) {
  Problem cut{.kind = ProblemKind::TableCut, .bytes = 900};
  Problem end_cut{.kind = ProblemKind::NoEndRecord};
  end_cut.offset = 9000;
  end_cut.last_data_offset = 8900;
  Problem end_early = end_cut;
  end_early.offset = 8200;
  Problem count{.kind = ProblemKind::RecordCount, .records = 10, .record_type = '5'};
  count.offset = 9100;
  count.stated = 12;
  Problem unread{.kind = ProblemKind::UnreadDataRecords, .records = 2};
  unread.offset = 8300;
  const struct {
    Problem problem;
    const char* text;
  } cases[] = {
      {cut, "the file ends after 900 bytes, inside the code-group table (which ends at byte 1788): it was cut short"},
      {end_cut, "the end record (S7) at file offset 9000 is cut off or damaged: the file may have been cut short"},
      {end_early,
       "no end record (S7) follows the last data record (at file offset 8900): the file may have been "
       "cut short"},
      {count,
       "the record-count record (S5) at file offset 9100 states 12 data records; the file holds 10 data records"},
      {unread,
       "2 data records with a 16- or 24-bit address (S1, S2), which are not read: their bytes are in no .smg "
       "file; the first at file offset 8300"},
      {{.kind = ProblemKind::EmptyCodeGroup, .code_group = -2},
       "no record writes to Ram Downloader: its image is empty"},
      {{.kind = ProblemKind::PastEnd, .code_group = 5, .bytes = 1}, "1 byte past the end address of CG5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProblemText(c.problem), c.text);
}

}  // namespace
}  // namespace ostrel
